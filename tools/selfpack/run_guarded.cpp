// RunGuarded: the one place where a failure that ended a command becomes its line on
// standard error and the exit code.
#include "tools/selfpack/commands.h"

#include "framework/afx.h"
#include "tools/selfpack/text.h"

#include <cstdio>
#include <exception>
#include <new>

namespace selfpack {

int RunGuarded(const std::function<int()>& command)
{
	try
	{
		return command();
	}
	catch (const Error& e)
	{
		Print(stderr, "selfpack: %s\n", e.what());
	}
	catch (const Interrupted&)
	{
	}
	catch (const OutputClosed&)
	{
		return kExitOutputClosed;
	}
	// The tool's files (packages, stubs) are only read through CFile, so its failures are failures to read.
	catch (CFileException* e)
	{
		Print(stderr, "selfpack: %s\n",
			SystemProblem(PathOf(ToStdString(e->m_strFileName)), "cannot read", static_cast<int>(e->m_lOsError))
				.c_str());
		e->Delete();
	}
	catch (CException* e)
	{
		Print(stderr, "selfpack: %s\n", static_cast<LPCSTR>(e->GetErrorMessage()));
		e->Delete();
	}
	// Whatever else a command lets through is still one line and a failure, never an abort.
	catch (const std::bad_alloc&)
	{
		std::fputs("selfpack: out of memory\n", stderr);
	}
	catch (const std::exception& e)
	{
		Print(stderr, "selfpack: %s\n", e.what());
	}
	catch (...)
	{
		std::fputs("selfpack: an unexpected failure ended the command\n", stderr);
	}
	return kExitFailed;
}

}  // namespace selfpack
