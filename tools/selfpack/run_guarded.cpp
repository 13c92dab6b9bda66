// RunGuarded: the one place where a failure that ended a command becomes its line on
// standard error and the exit code.
#include "tools/selfpack/commands.h"

#include "framework/afx.h"

#include <cstdio>

namespace selfpack {

int RunGuarded(const std::function<int()>& command)
{
	try
	{
		return command();
	}
	catch (const Error& e)
	{
		std::fprintf(stderr, "selfpack: %s\n", e.what());
	}
	catch (const Interrupted&)
	{
	}
	catch (CFileException* e)
	{
		std::fprintf(stderr, "selfpack: %s: %s\n", static_cast<LPCSTR>(e->m_strFileName),
			static_cast<LPCSTR>(e->GetErrorMessage()));
		e->Delete();
	}
	catch (CException* e)
	{
		std::fprintf(stderr, "selfpack: %s\n", static_cast<LPCSTR>(e->GetErrorMessage()));
		e->Delete();
	}
	return kExitFailed;
}

}  // namespace selfpack
