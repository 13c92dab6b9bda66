// Entry extraction from the staging file into the executable directory.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"
#include "stub/problem_log.h"
#include "stub/self_location.h"

// Reads the staged payload entry by entry and writes each entry the name rule allows into
// hExeFolder. The staging file is opened by its path, never through a link, and must be the
// file that was staged (staged, its identity). Returns FALSE, after reporting why, when the
// staging file cannot be opened or is another file, so that the caller leaves it in place and
// nothing is extracted; TRUE once the staging file was opened and is closed again, whatever
// happened in between. Each file written gets the mark of origin strOriginMark unless it is
// empty. Every problem is reported to log.
BOOL ExtractEntries(const CString& strStagingPath, const SysFileIdentity& staged, SysFolder hExeFolder,
	const CString& strOwnFileName, const CString& strOriginMark, CProblemLog& log);

// The run of the stub once it has found itself: stages the payload of self.strOwnFile beside
// it, extracts the entries and removes the staging file. A failure raised here leaves no
// staging file behind. A package named like the staging file is refused. The package's mark
// of origin, when it has one, goes to every file written.
void ExtractPackage(const SELF_LOCATION& self, CProblemLog& log);

// The stub's whole run: locates the package from the module path that pfnGetModulePath gives
// and the application's names (see LocateSelf), then runs ExtractPackage. Nothing raised
// escapes: a failure outside the entry loop's own handling is one more reported problem,
// never an abnormal end with the runtime's error box.
void ExtractSelf(CString (*pfnGetModulePath)(), LPCSTR pszHelpFilePath, LPCSTR pszAppName, CProblemLog& log);
