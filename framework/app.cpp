#include "afxwin.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

CWinApp* g_pApp = nullptr;

LPCSTR CopyToHeap(LPCSTR psz)
{
	std::size_t nBytes = std::strlen(psz) + 1;
	char* pchCopy = static_cast<char*>(AfxAllocMemory(nBytes));
	std::memcpy(pchCopy, psz, nBytes);
	return pchCopy;
}

void SetIfNull(LPCSTR& pszMember, LPCSTR pszValue)
{
	if (pszMember == nullptr)
		pszMember = CopyToHeap(pszValue);
}

}  // namespace

LPCSTR AfxFindLastOf(LPCSTR psz, LPCSTR pszSet)
{
	LPCSTR pchLast = nullptr;
	for (LPCSTR pch = psz; *pch != '\0'; ++pch)
		if (std::strchr(pszSet, *pch) != nullptr)
			pchLast = pch;
	return pchLast;
}

CWinApp::CWinApp(LPCSTR pszAppName)
	: m_pszExeName(nullptr), m_pszAppName(pszAppName != nullptr ? CopyToHeap(pszAppName) : nullptr),
	  m_pszHelpFilePath(nullptr), m_msgCur()
{
	g_pApp = this;
}

CWinApp::~CWinApp()
{
	AfxFreeMemory(const_cast<char*>(m_pszExeName));
	AfxFreeMemory(const_cast<char*>(m_pszAppName));
	AfxFreeMemory(const_cast<char*>(m_pszHelpFilePath));
	if (g_pApp == this)
		g_pApp = nullptr;
}

BOOL CWinApp::InitApplication()
{
	return TRUE;
}

BOOL CWinApp::InitInstance()
{
	return TRUE;
}

int CWinApp::ExitInstance()
{
	// No recent-file list is loaded and no settings are kept, so nothing is saved.
	return static_cast<int>(m_msgCur.wParam);
}

CWinApp* AfxGetApp()
{
	return g_pApp;
}

void AfxDeriveNames(LPCSTR pszModulePath, AFX_MODULE_NAMES& names)
{
	// Cut at the last dot of the whole path, not only of its last component. A path without
	// any dot is taken whole.
	LPCSTR pchDot = AfxFindLastOf(pszModulePath, ".");
	int nCut =
		pchDot != nullptr ? static_cast<int>(pchDot - pszModulePath) : static_cast<int>(std::strlen(pszModulePath));
	CString strCut(pszModulePath, nCut);

	LPCSTR pchSeparator = AfxFindLastOf(strCut, "\\/:");
	names.strExeName = pchSeparator != nullptr ? pchSeparator + 1 : static_cast<LPCSTR>(strCut);
	names.strHelpFilePath = strCut + ".HLP";
}

CString AfxGetModulePath()
{
	CString strPath;
	for (std::size_t nSize = 260;; nSize *= 2)
	{
		std::size_t nLength = SysGetModulePath(strPath.GetBufferSetLength(static_cast<int>(nSize)), nSize);
		if (nLength < nSize)
			return CString(strPath, static_cast<int>(nLength));
	}
}

BOOL AfxWinInit(void*, void*, LPSTR, int)
{
	SysSetQuietErrorMode();

	CWinApp* pApp = AfxGetApp();

	CString strModulePath = AfxGetModulePath();
	AFX_MODULE_NAMES names;
	AfxDeriveNames(strModulePath, names);
	SetIfNull(pApp->m_pszExeName, names.strExeName);
	// The program carries no application title, so the name is the executable's base name.
	SetIfNull(pApp->m_pszAppName, pApp->m_pszExeName);
	SetIfNull(pApp->m_pszHelpFilePath, names.strHelpFilePath);
	return TRUE;
}

int AfxWinMain(void* hInstance, void* hPrevInstance, LPSTR lpCmdLine, int nCmdShow)
{
	CWinApp* pApp = AfxGetApp();
	// Deriving the names can run out of memory; that ends the run with a line and exit code
	// 1, never through the runtime's abnormal end, whose error box would show a window.
	try
	{
		if (!AfxWinInit(hInstance, hPrevInstance, lpCmdLine, nCmdShow) || !pApp->InitApplication())
			return -1;
		// TRUE would enter the message loop, which no program of this framework has.
		pApp->InitInstance();
		return pApp->ExitInstance();
	}
	catch (CMemoryException*)
	{
		std::fputs("out of memory\n", stderr);
		return 1;
	}
}
