// Entry extraction from the staging file into the executable directory.
#pragma once

#include "framework/afx.h"
#include "stub/problem_log.h"

const int ARCHIVE_BUFFER_SIZE = 4096;

// Reads the staged payload entry by entry and writes each entry the name rule allows into
// strExeDir. Returns FALSE, after reporting why, when the staging file cannot be opened, so
// that the caller leaves it in place; TRUE once the loop has run and the staging file is
// closed again. Every problem of the loop is reported to log.
BOOL ExtractEntries(const CString& strStagingPath, const CString& strExeDir, const CString& strOwnFileName,
	CProblemLog& log);
