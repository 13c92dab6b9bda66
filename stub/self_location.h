// Self-location: the executable directory and the file that holds the payload.
#pragma once

#include "framework/afx.h"

struct SELF_LOCATION
{
	CString strExeDir;  // ends with the separator; empty when the path has none
	CString strOwnFile;
};

// The own file is the module path itself, the running program's file whatever its name or
// extension, and the directory is that path up to and including its last chSeparator. A path
// without any separator yields the current directory.
void LocateSelf(LPCSTR pszModulePath, char chSeparator, SELF_LOCATION& location);

// The part of pszPath behind its last chSeparator: the file's own name.
CString FileNameOf(LPCSTR pszPath, char chSeparator);
