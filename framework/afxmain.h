// The framework's start-up as a platform's entry point calls it.
//
// Apart from afxwin.h, whose base types clash with <windows.h>'s, so that the Windows entry
// point can include both; hence the plain types.
#pragma once

// Derives the application's names, runs the application object and returns the process's
// exit code (see afxwin.h).
int AfxWinMain(void* hInstance, void* hPrevInstance, char* lpCmdLine, int nCmdShow);
