// Self-location: the executable directory and the file that holds the payload.
#pragma once

#include "framework/afx.h"

struct SELF_LOCATION
{
	CString strExeDir;  // ends with the separator; empty when the path has none
	CString strOwnFile;
};

// On a system whose executables carry an extension (pszExeExtension; Windows: ".exe"), the
// directory is the help path up to and including its last separator, and the own file is
// the directory, the application name and the extension: the running executable itself
// whenever its name ends in that extension in any letter case. Where executables have no
// extension (pszExeExtension null), the module path itself names the running file and
// gives the directory. A path without any separator yields the current directory.
void LocateSelf(LPCSTR pszModulePath, LPCSTR pszHelpFilePath, LPCSTR pszAppName, char chSeparator,
	LPCSTR pszExeExtension, SELF_LOCATION& location);

// The part of pszPath behind its last chSeparator: the file's own name.
CString FileNameOf(LPCSTR pszPath, char chSeparator);
