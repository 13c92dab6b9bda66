// Payload staging: the copy of the stub's payload into the staging file beside it, and the
// staging file's removal at the end of the run.
#pragma once

#include "archive/file.h"
#include "framework/afx.h"
#include "platform/platform.h"
#include "stub/problem_log.h"
#include "stub/self_check.h"
#include "stub/staging_name.h"

// The copy moves the payload in pieces of this many bytes, one system read and one write
// each: large enough that the calls cost little beside the bytes (a 4 GiB payload on ext4
// staged in pieces of 256 KiB took 1.37 times as long, bench/results/2027-01-04-big-package.md).
const UINT STAGING_CHUNK_SIZE = 1024 * 1024;

// The staging file: made once beside the package and held by one handle, for reading and
// writing, from its creation to its removal, so that its name is never looked up again and
// what the extraction reads is what the copy wrote, whatever others do with the name
// meanwhile. What the reader has passed is given back to the file system as it goes, in
// pieces of STAGING_RELEASE_SIZE bytes, where the system can (SysReleaseRange), so that by the
// end of the run a large payload has not taken its room on the volume and in memory twice:
// once staged, once extracted. The file keeps its length. Giving back is an economy and
// nothing depends on it, so a system that refuses it is simply not asked again.
class CStagingFile : public CFile
{
public:
	CStagingFile() : m_hFolder(SYS_NO_FOLDER), m_bReleasing(TRUE), m_nPosition(0), m_nReleased(0) {}
	// Removes the file, without a report, when it was made and not yet removed.
	~CStagingFile() override;

	// Creates STAGING_FILE_NAME in hFolder, which stays open while the object lives, as a new
	// file that nobody else may write; pszPath names it in reports. Returns 0 or the system's
	// error code, one for which SysErrorIsExists() is true when anything has the name.
	int Create(SysFolder hFolder, LPCSTR pszPath);
	// Writes all nCount bytes; returns 0 or the system's error code.
	int Write(const void* pData, std::size_t nCount);
	// Back to the first byte, for the reader; raises the file's failure.
	void Rewind();
	UINT Read(void* lpBuf, UINT nCount) override;
	ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
	// Removes the file from its folder, never a file that another put under its name (then
	// *pbReplaced is set and nothing is removed), and closes it. Returns 0 or the system's
	// error code.
	int Remove(BOOL* pbReplaced);

private:
	void ReleasePassed();

	SysFolder m_hFolder;    // where the file was made; SYS_NO_FOLDER once it is removed
	BOOL m_bReleasing;      // the system has not refused to give back
	ULONGLONG m_nPosition;  // where the next read begins
	ULONGLONG m_nReleased;  // everything before it has been given back
};

// Copies the payload of the own file, open as hOwn and named strOwnFile in reports, into
// staging, created for it in hFolder (see CStagingFile::Create) and named strStagingPath in
// reports, in place of a leftover of an earlier run and of nothing else (see
// LookAtStagingName: anything else of the name, or a run that holds it, is one line and
// FALSE, before anything is written): the bytes from PAYLOAD_OFFSET that the package states as its payload, never one
// behind them, or every byte to the end of the file in a package that states nothing. Returns
// TRUE with the staging file open at its first byte for the extraction; FALSE, after reporting
// why, when the own file cannot be positioned or the staging file cannot be created, and
// nothing is left behind then. A package whose record cannot be trusted, or whose file is
// shorter than it states, is reported as damaged before anything is staged, and FALSE
// returned. A read or write that fails is reported; without a record TRUE is returned then,
// as what was staged can still be extracted. With a record the payload is digested as it is
// copied: a payload that does not match it, or a copy that fails, is reported, the staging
// file removed and FALSE returned. check receives the package's record and the payload's
// end, for the extraction to hold what it reads back against.
BOOL StagePayload(SysFile hOwn, const CString& strOwnFile, SysFolder hFolder, const CString& strStagingPath,
	CPayloadCheck& check, CStagingFile& staging, CProblemLog& log);

// Removes the staging file (CStagingFile::Remove); a failure, or another file found under its
// name, is reported.
void RemoveStagingFile(CStagingFile& staging, CProblemLog& log);
