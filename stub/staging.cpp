#include "staging.h"

#include "stub/folder.h"
#include "stub/payload_offset.h"

namespace {

// Makes the staging file, in place of a leftover of an earlier run and of nothing else.
BOOL MakeStagingFile(SysFile hOwn, const CString& strOwnFile, SysFolder hFolder, const CString& strStagingPath,
	const CPayloadCheck& check, CStagingFile& staging, CProblemLog& log)
{
	int nError = staging.Create(hFolder, strStagingPath);
	if (SysErrorIsExists(nError))
	{
		STAGING_NAME_STATE state = STAGING_NAME_FREE;
		CSysFileHolder leftover;
		nError = LookAtStagingName(
			hFolder, STAGING_FILE_NAME, hOwn, PAYLOAD_OFFSET, check.PayloadLength(), &state, leftover.Receive());
		if (nError != 0)
		{
			log.ReportSystemError(&strOwnFile, "cannot read the package", nError);
			return FALSE;
		}
		if (state == STAGING_NAME_IN_USE || state == STAGING_NAME_TAKEN)
		{
			log.Report(&strStagingPath, "cannot extract",
				state == STAGING_NAME_IN_USE ? FOLDER_IN_USE : STAGING_NAME_TAKEN_BY_ANOTHER);
			return FALSE;
		}
		if (state == STAGING_NAME_LEFTOVER)
		{
			bool bReplaced = false;
			nError = SysRemoveHeldIn(hFolder, STAGING_FILE_NAME, leftover.GetHandle(), &bReplaced);
			if (nError != 0)
			{
				log.ReportSystemError(&strStagingPath, "cannot remove the staging file an earlier run left", nError);
				return FALSE;
			}
		}
		// Closed first: Windows removes a file at its last close.
		leftover.Close();
		nError = staging.Create(hFolder, strStagingPath);
	}
	if (nError != 0)
	{
		log.ReportSystemError(&strStagingPath, "cannot create the staging file", nError);
		return FALSE;
	}
	return TRUE;
}

}  // namespace

BOOL StagePayload(SysFile hOwn, const CString& strOwnFile, SysFolder hFolder, const CString& strStagingPath,
	CPayloadCheck& check, CStagingFile& staging, CProblemLog& log)
{
	// The buffer is had before the staging file exists, so that a memory failure leaves none
	// behind.
	CHeapBlock piece(STAGING_CHUNK_SIZE);
	// The record first: a package that says it is damaged stages nothing.
	if (!check.ReadRecord(hOwn, strOwnFile, log))
		return FALSE;
	if (!MakeStagingFile(hOwn, strOwnFile, hFolder, strStagingPath, check, staging, log))
		return FALSE;
	std::uint64_t nPosition = 0;
	int nError = SysSeek(hOwn, PAYLOAD_OFFSET, SYS_SEEK_BEGIN, &nPosition);
	if (nError != 0)
	{
		log.ReportSystemError(&strOwnFile, "cannot read the package", nError);
		RemoveStagingFile(staging, log);
		return FALSE;
	}

	// One piece per pass: read from the package, then written whole. The copy ends at the end
	// of the package, at the first failure or at a request to stop; either way what was staged
	// stays, and the entry loop, seeing the request, stops at once before its removal.
	// Bytes behind a stated payload are never staged: nothing there is an entry.
	BOOL bFellShort = FALSE;
	for (ULONGLONG nLeft = check.PayloadLength(); nLeft > 0 && SysInterruption() == 0;)
	{
		std::uint32_t nRead = 0;
		const std::uint32_t nWanted =
			nLeft < STAGING_CHUNK_SIZE ? static_cast<std::uint32_t>(nLeft) : STAGING_CHUNK_SIZE;
		nError = SysRead(hOwn, piece.GetData(), nWanted, &nRead);
		if (nError != 0)
		{
			bFellShort = TRUE;
			log.ReportSystemError(&strOwnFile, "cannot read the package", nError);
			break;
		}
		if (nRead == 0)
			break;
		nLeft -= nRead;
		check.Update(piece.GetData(), nRead);
		nError = staging.Write(piece.GetData(), nRead);
		if (nError != 0)
		{
			bFellShort = TRUE;
			log.ReportSystemError(&strStagingPath, "cannot write the staging file", nError);
			break;
		}
	}

	// What a record covers is extracted only when all of it was staged and matches; after a
	// request to stop, the entry loop writes nothing anyway.
	if (check.HasRecord() && SysInterruption() == 0 && (bFellShort || !check.Matches(strOwnFile, log)))
	{
		RemoveStagingFile(staging, log);
		return FALSE;
	}
	try
	{
		staging.Rewind();
	}
	catch (CFileException* e)
	{
		log.ReportException(&strStagingPath, "cannot read the staging file", *e);
		e->Delete();
		RemoveStagingFile(staging, log);
		return FALSE;
	}
	return TRUE;
}

void RemoveStagingFile(CStagingFile& staging, CProblemLog& log)
{
	BOOL bReplaced = FALSE;
	int nError = staging.Remove(&bReplaced);
	if (nError != 0)
		log.ReportSystemError(&staging.GetFilePath(), "cannot remove the staging file", nError);
	else if (bReplaced)
		log.Report(&staging.GetFilePath(), "left alone", "another file was put under the staging file's name");
}

CStagingFile::~CStagingFile()
{
	BOOL bReplaced = FALSE;
	Remove(&bReplaced);
}

int CStagingFile::Create(SysFolder hFolder, LPCSTR pszPath)
{
	// The name first: a memory failure must not strand a file.
	m_strFileName = pszPath;
	int nError = SysCreatePrivateIn(hFolder, STAGING_FILE_NAME, &m_hFile);
	if (nError != 0)
	{
		m_hFile = SYS_NO_FILE;
		return nError;
	}
	m_bCloseOnDelete = TRUE;
	m_hFolder = hFolder;
	return 0;
}

int CStagingFile::Write(const void* pData, std::size_t nCount)
{
	return SysWrite(m_hFile, pData, nCount);
}

void CStagingFile::Rewind()
{
	Seek(0, CFile::begin);
	m_nReleased = 0;
}

UINT CStagingFile::Read(void* lpBuf, UINT nCount)
{
	UINT nRead = CFile::Read(lpBuf, nCount);
	m_nPosition += nRead;
	if (m_nPosition - m_nReleased >= STAGING_RELEASE_SIZE)
		ReleasePassed();
	return nRead;
}

ULONGLONG CStagingFile::Seek(LONGLONG lOff, UINT nFrom)
{
	m_nPosition = CFile::Seek(lOff, nFrom);
	return m_nPosition;
}

int CStagingFile::Remove(BOOL* pbReplaced)
{
	*pbReplaced = FALSE;
	if (m_hFolder == SYS_NO_FOLDER)
		return 0;
	bool bReplaced = false;
	int nError = SysRemoveHeldIn(m_hFolder, STAGING_FILE_NAME, m_hFile, &bReplaced);
	*pbReplaced = bReplaced;
	m_hFolder = SYS_NO_FOLDER;
	// Nothing written is read again, so a failing close loses nothing.
	SysClose(m_hFile);
	m_hFile = SYS_NO_FILE;
	m_bCloseOnDelete = FALSE;
	return nError;
}

void CStagingFile::ReleasePassed()
{
	if (!m_bReleasing)
		return;
	ULONGLONG nEnd = m_nPosition - m_nPosition % STAGING_RELEASE_SIZE;
	if (SysReleaseRange(m_hFile, m_nReleased, nEnd - m_nReleased) != 0)
	{
		m_bReleasing = FALSE;
		return;
	}
	m_nReleased = nEnd;
}
