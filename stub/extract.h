// Entry extraction from the staging file into the executable directory.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"
#include "stub/problem_log.h"
#include "stub/self_location.h"
#include "stub/staging.h"

// Reads the staged payload entry by entry from staging, open at its first byte, and writes
// each entry the name rule allows into hExeFolder. What is read back is held against check,
// as StagePayload filled it from the own file open as hOwn: with a record, each entry against
// its digest as it is written (one that does not match is reported and never lands), and the
// end of the entries against the payload's end, where the package says it. Each file written
// gets the mark of origin strOriginMark unless it is empty. Every problem is reported to log,
// a failure outside the entry loop's own handling (the reader's buffer) included.
void ExtractEntries(CStagingFile& staging, const CPayloadCheck& check, SysFile hOwn, SysFolder hExeFolder,
	const CString& strOwnFileName, const CString& strOriginMark, CProblemLog& log);

// The run of the stub once it has found itself: checks that the folder self.strExeDir holds
// the package's own file, open as hOwn, under its name (so that a folder or a package put in
// their places as the run started is never taken for its own), stages the payload beside it,
// extracts the entries and removes the staging file. A failure raised here leaves no staging
// file behind. A package named like the staging file is refused. The package's mark of
// origin, when it has one, goes to every file written. A run holds the folder against
// every other (SysLockFolderForRun): a second one meanwhile writes nothing and says so.
void ExtractPackage(const SELF_LOCATION& self, SysFile hOwn, CProblemLog& log);

// The stub's whole run: locates the package from the module path that pfnGetModulePath gives
// (see LocateSelf), opens its own file by pfnOpenOwnImage, then runs ExtractPackage. Nothing
// raised escapes: a failure outside the entry loop's own handling is one more reported
// problem, never an abnormal end with the runtime's error box.
void ExtractSelf(CString (*pfnGetModulePath)(), int (*pfnOpenOwnImage)(SysFile*), CProblemLog& log);
