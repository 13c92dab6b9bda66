// The producer's entry point on Windows, a console program: the arguments come wide, whole
// whatever the ANSI code page holds, and are handed on as UTF-8.
#include "platform/platform.h"
#include "tools/selfpack/commands.h"

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
	std::vector<std::string> args(static_cast<std::size_t>(argc));
	std::vector<char*> pointers;
	pointers.reserve(args.size() + 1);
	for (int i = 0; i < argc; ++i)
	{
		std::size_t bytes = SysWideArgumentToUtf8(argv[i], nullptr, 0);
		std::string& arg = args[static_cast<std::size_t>(i)];
		arg.resize(bytes > 0 ? bytes : 1);
		SysWideArgumentToUtf8(argv[i], &arg[0], bytes);
		arg.resize(arg.size() - 1);  // the terminating zero, which c_str() gives anyway
		pointers.push_back(&arg[0]);
	}
	pointers.push_back(nullptr);
	return selfpack::Main(argc, pointers.data());
}
