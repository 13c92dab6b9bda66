// The producer's entry point on Windows, a console program: the arguments come wide, whole
// whatever the ANSI code page holds, and are handed on as UTF-8.
#include "tools/selfpack/commands.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
	std::vector<std::string> args(static_cast<std::size_t>(argc));
	std::vector<char*> pointers;
	pointers.reserve(args.size() + 1);
	for (int i = 0; i < argc; ++i)
	{
		int nBytes = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
		std::string& arg = args[static_cast<std::size_t>(i)];
		arg.resize(nBytes > 0 ? static_cast<std::size_t>(nBytes) : 1);
		WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &arg[0], nBytes, nullptr, nullptr);
		arg.resize(arg.size() - 1);  // the terminating zero, which c_str() gives anyway
		pointers.push_back(&arg[0]);
	}
	pointers.push_back(nullptr);
	return selfpack::Main(argc, pointers.data());
}
