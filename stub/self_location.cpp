#include "self_location.h"

#include "framework/afxwin.h"

#include <cstring>

namespace {

// pszPath up to and including its last separator.
CString DirectoryOf(LPCSTR pszPath, char chSeparator)
{
	const char szSeparator[] = {chSeparator, '\0'};
	LPCSTR pchLast = AfxFindLastOf(pszPath, szSeparator);
	return pchLast != nullptr ? CString(pszPath, static_cast<int>(pchLast - pszPath) + 1) : CString();
}

}  // namespace

void LocateSelf(LPCSTR pszModulePath, LPCSTR pszHelpFilePath, LPCSTR pszAppName, char chSeparator,
	LPCSTR pszExeExtension, SELF_LOCATION& location)
{
	if (pszExeExtension == nullptr)
	{
		location.strExeDir = DirectoryOf(pszModulePath, chSeparator);
		location.strOwnFile = pszModulePath;
		return;
	}
	location.strExeDir = DirectoryOf(pszHelpFilePath, chSeparator);
	location.strOwnFile = location.strExeDir + pszAppName + pszExeExtension;
}

CString FileNameOf(LPCSTR pszPath, char chSeparator)
{
	return static_cast<LPCSTR>(pszPath) + DirectoryOf(pszPath, chSeparator).GetLength();
}
