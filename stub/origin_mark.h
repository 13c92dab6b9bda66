// The mark of origin of a downloaded package (see platform/platform.h), copied to every file
// the run writes, as the system's own extraction of a downloaded archive does, so that other
// programs treat those files with the same care.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"
#include "stub/problem_log.h"

// The largest mark taken, in KiB for the report of a larger one; a few hundred bytes are usual.
#define MAX_ORIGIN_MARK_KIB 64
const int MAX_ORIGIN_MARK_SIZE = MAX_ORIGIN_MARK_KIB * 1024;

// Reads the mark of the package's own file, strOwnFileName in hFolder (strOwnFile in reports),
// into strMark, which stays empty when there is none. Returns FALSE, after reporting why, when
// there is one that cannot be read: the run then writes nothing rather than files without
// their mark.
BOOL ReadOriginMark(
	SysFolder hFolder, const CString& strOwnFileName, const CString& strOwnFile, CString& strMark, CProblemLog& log);

// Gives the file strName in hFolder the mark strMark. Returns 0, also where the folder's volume
// holds no marks, or the system's error code.
int WriteOriginMark(SysFolder hFolder, const CString& strName, const CString& strMark);
