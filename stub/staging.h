// Payload staging: the copy of the stub's payload into the staging file beside it, and the
// staging file's removal at the end of the run.
#pragma once

#include "archive/file.h"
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

// The staging file as the extraction reads it, once, front to back. What the reader has
// passed is given back to the file system as it goes, in pieces of STAGING_RELEASE_SIZE
// bytes, where the system can (SysOpenForRelease), so that by the end of the run a large
// payload has not taken its room on the volume and in memory twice: once staged, once
// extracted. The file keeps its length. Giving back is an economy and nothing depends on it,
// so a system that refuses it is simply not asked again.
class CStagingFile : public CFile
{
public:
	CStagingFile() : m_hRelease(SYS_NO_FILE), m_bReleaseTried(FALSE), m_nPosition(0), m_nReleased(0) {}
	~CStagingFile() override;

	BOOL Open(LPCSTR pszFileName, UINT nOpenFlags, CFileException* pError = nullptr) override;
	UINT Read(void* lpBuf, UINT nCount) override;
	ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
	void Close() override;

private:
	void ReleasePassed();
	void StopReleasing();

	SysFile m_hRelease;
	BOOL m_bReleaseTried;   // the handle for giving back was asked for, had or not
	ULONGLONG m_nPosition;  // where the next read begins
	ULONGLONG m_nReleased;  // everything before it has been given back
};

// Small payloads are never given back in part: the first piece goes only once the reader has
// passed this many bytes.
const UINT STAGING_RELEASE_SIZE = 4 * 1024 * 1024;
