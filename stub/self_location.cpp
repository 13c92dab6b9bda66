/*
 * Splits a path behind its last separator; both functions share one helper, so directory and name
 * join back to the whole path.
 */
#include "self_location.h"

#include "framework/afxwin.h"

namespace {

// pszPath up to and including its last separator.
CString DirectoryOf(LPCSTR pszPath, char chSeparator)
{
	const char szSeparator[] = {chSeparator, '\0'};
	LPCSTR pchLast = AfxFindLastOf(pszPath, szSeparator);
	return pchLast != nullptr ? CString(pszPath, static_cast<int>(pchLast - pszPath) + 1) : CString();
}

}  // namespace

void LocateSelf(LPCSTR pszModulePath, char chSeparator, SELF_LOCATION& location)
{
	location.strExeDir = DirectoryOf(pszModulePath, chSeparator);
	location.strOwnFile = pszModulePath;
}

CString FileNameOf(LPCSTR pszPath, char chSeparator)
{
	// For "/opt/setup" the directory "/opt/" has length 5, leaving "setup"; without a separator
	// the length is 0 and the whole path is returned.
	return static_cast<LPCSTR>(pszPath) + DirectoryOf(pszPath, chSeparator).GetLength();
}
