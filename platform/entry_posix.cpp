// The program's entry point on POSIX systems: the same start-up as on Windows. The command
// line is handed on, as there, and never read.
#include "framework/afxmain.h"

int main(int argc, char** argv)
{
	const int SW_SHOWDEFAULT = 10;
	return AfxWinMain(nullptr, nullptr, argc > 1 ? argv[1] : const_cast<char*>(""), SW_SHOWDEFAULT);
}
