// The program's entry point on POSIX systems: the same start-up as on Windows. The command
// line is handed on, as there, and never read. A signal that asks the program to stop is
// recorded while it runs, so that it removes what it was making; then it ends by the signal.
#include "framework/afxmain.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
	const int SW_SHOWDEFAULT = 10;
	SysCatchInterrupts();
	int nExitCode = AfxWinMain(nullptr, nullptr, argc > 1 ? argv[1] : const_cast<char*>(""), SW_SHOWDEFAULT);
	SysEndIfInterrupted();
	return nExitCode;
}
