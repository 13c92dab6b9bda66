// The application object and the framework's start-up and end of the run.
//
// The program defines one static object of a class derived from CWinApp. The platform's
// entry point calls AfxWinMain, which derives the application's names from the module path
// (AfxWinInit), calls InitApplication and InitInstance and, as InitInstance returns FALSE,
// ends with ExitInstance, whose result is the process's exit code. No message loop runs.
#pragma once

#include "afx.h"
#include "afxmain.h"

// The framework's record of the message being handled. No message loop runs, so all that is
// left of it is its parameter: the exit code that ExitInstance returns.
struct AFX_MSG
{
	std::uintptr_t wParam;
};

class CWinApp : public CObject
{
public:
	// A null name lets AfxWinInit derive m_pszAppName from the module path.
	explicit CWinApp(LPCSTR pszAppName = nullptr);
	~CWinApp() override;
	CWinApp(const CWinApp&) = delete;
	CWinApp& operator=(const CWinApp&) = delete;

	virtual BOOL InitApplication();
	virtual BOOL InitInstance();
	virtual int ExitInstance();

	// The application's names as the framework derives them, heap copies owned by the
	// application object. The stub reads none of them: it finds its own file and folder from
	// the module path itself, as the cut at the last dot of the whole path may fall inside a
	// folder's name. The command line and the show command are not kept, as nothing reads them.
	LPCSTR m_pszExeName;
	LPCSTR m_pszAppName;
	LPCSTR m_pszHelpFilePath;

	AFX_MSG m_msgCur;
};

CWinApp* AfxGetApp();

// The names AfxWinInit derives from a module path: the base name and the help path.
struct AFX_MODULE_NAMES
{
	CString strExeName;
	CString strHelpFilePath;
};
void AfxDeriveNames(LPCSTR pszModulePath, AFX_MODULE_NAMES& names);

// The last occurrence of any ASCII character of pszSet in the UTF-8 text psz, or null. No byte
// of a longer character is ASCII, so none is ever taken for one.
LPCSTR AfxFindLastOf(LPCSTR psz, LPCSTR pszSet);

// The full path of the running executable, of any length.
CString AfxGetModulePath();

BOOL AfxWinInit(void* hInstance, void* hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
