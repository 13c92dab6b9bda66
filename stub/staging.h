// Payload staging: the copy of the stub's payload into the staging file beside it, and the
// staging file's removal at the end of the run.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"
#include "stub/problem_log.h"

#define STAGING_FILE_NAME "temp.tmp"
// The copy moves the payload in pieces of this many bytes, one system read and one write
// each: large enough that the calls cost little beside the bytes.
const UINT STAGING_CHUNK_SIZE = 256 * 1024;

// Copies every byte of the own file from PAYLOAD_OFFSET to its end into the staging file
// STAGING_FILE_NAME in hFolder, which replaces any file or link of that name (a link is never
// followed); strStagingPath names it in reports. Returns FALSE, after reporting why, when the
// own file cannot be opened or positioned or the staging file cannot be created; nothing is
// left behind then. A copy that falls short is reported, and TRUE returned: what was staged
// can still be extracted. *pStaged receives the staging file's identity, against which the
// extraction checks the file it opens by name. When the own file holds an integrity record,
// it is read before anything is staged and the payload is digested as it is copied: a record
// that cannot be trusted, a payload that does not match it, or a copy that falls short is
// reported, the staging file removed and FALSE returned.
BOOL StagePayload(const CString& strOwnFile, SysFolder hFolder, const CString& strStagingPath, SysFileIdentity* pStaged,
	CProblemLog& log);

// Deletes the staging file from hFolder; a failure is reported.
void RemoveStagingFile(SysFolder hFolder, const CString& strStagingPath, CProblemLog& log);
