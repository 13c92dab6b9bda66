#include "staging.h"

#include "stub/output_file.h"
#include "stub/payload_offset.h"
#include "stub/self_check.h"

namespace {

// A file of the system, closed when it goes out of scope unless closed before.
class CSysFileHolder
{
public:
	explicit CSysFileHolder(SysFile hFile) : m_hFile(hFile) {}
	~CSysFileHolder()
	{
		if (m_hFile != SYS_NO_FILE)
			SysClose(m_hFile);
	}
	CSysFileHolder(const CSysFileHolder&) = delete;
	CSysFileHolder& operator=(const CSysFileHolder&) = delete;

	SysFile Get() const { return m_hFile; }
	// Returns 0, or the system's error code.
	int Close()
	{
		SysFile hFile = m_hFile;
		m_hFile = SYS_NO_FILE;
		return SysClose(hFile);
	}

private:
	SysFile m_hFile;
};

// Creates the staging file as a new file that nobody else may write, as what it holds is what
// the run extracts. An old file or link of that name is replaced by a new file moved over it,
// never removed by its name (see SysCreateReplacingIn), so that the copy never writes through
// a link nor deletes what one points to. Returns 0 or the system's error code, which says why
// an old one could not be replaced.
int CreateStagingFile(SysFolder hFolder, SysFile* pFile)
{
	int nError = SysCreatePrivateIn(hFolder, STAGING_FILE_NAME, pFile);
	if (!SysErrorIsExists(nError))
		return nError;
	char szTemporary[16];
	MakeTemporaryName(szTemporary);
	return SysCreateReplacingIn(hFolder, STAGING_FILE_NAME, szTemporary, pFile);
}

}  // namespace

BOOL StagePayload(const CString& strOwnFile, SysFolder hFolder, const CString& strStagingPath, SysFileIdentity* pStaged,
	CProblemLog& log)
{
	// The buffer is had before the staging file exists, so that a memory failure leaves none
	// behind.
	CHeapBlock piece(STAGING_CHUNK_SIZE);
	SysFile hOwn = SYS_NO_FILE;
	int nError = SysOpenForSharedRead(strOwnFile, &hOwn);
	if (nError != 0)
	{
		log.ReportSystemError(&strOwnFile, "cannot open the package", nError);
		return FALSE;
	}
	CSysFileHolder own(hOwn);
	// The record first: a package that says it is damaged stages nothing.
	CPayloadCheck check;
	if (!check.ReadRecord(own.Get(), strOwnFile, log))
		return FALSE;
	std::uint64_t nPosition = 0;
	nError = SysSeek(own.Get(), PAYLOAD_OFFSET, SYS_SEEK_BEGIN, &nPosition);
	if (nError != 0)
	{
		log.ReportSystemError(&strOwnFile, "cannot read the package", nError);
		return FALSE;
	}

	SysFile hStaging = SYS_NO_FILE;
	nError = CreateStagingFile(hFolder, &hStaging);
	if (nError != 0)
	{
		log.ReportSystemError(&strStagingPath, "cannot create the staging file", nError);
		return FALSE;
	}
	CSysFileHolder staging(hStaging);
	nError = SysGetFileIdentity(staging.Get(), pStaged);
	if (nError != 0)
	{
		staging.Close();
		SysRemoveIn(hFolder, STAGING_FILE_NAME);
		log.ReportSystemError(&strStagingPath, "cannot create the staging file", nError);
		return FALSE;
	}

	// One piece per pass: read from the package, then written whole. The copy ends at the end
	// of the package, at the first failure or at a request to stop; either way what was staged
	// stays, and the entry loop, seeing the request, stops at once before its removal.
	// Bytes behind a stated payload are never staged: nothing there is an entry.
	BOOL bReadFailed = FALSE;
	BOOL bWriteFailed = FALSE;
	for (ULONGLONG nLeft = check.PayloadLength(); nLeft > 0 && SysInterruption() == 0;)
	{
		std::uint32_t nRead = 0;
		const std::uint32_t nWanted =
			nLeft < STAGING_CHUNK_SIZE ? static_cast<std::uint32_t>(nLeft) : STAGING_CHUNK_SIZE;
		nError = SysRead(own.Get(), piece.GetData(), nWanted, &nRead);
		if (nError != 0)
		{
			bReadFailed = TRUE;
			log.ReportSystemError(&strOwnFile, "cannot read the package", nError);
			break;
		}
		if (nRead == 0)
			break;
		nLeft -= nRead;
		check.Update(piece.GetData(), nRead);
		nError = SysWrite(staging.Get(), piece.GetData(), nRead);
		if (nError != 0)
		{
			bWriteFailed = TRUE;
			log.ReportSystemError(&strStagingPath, "cannot write the staging file", nError);
			break;
		}
	}

	nError = staging.Close();
	if (nError != 0 && !bWriteFailed)
		log.ReportSystemError(&strStagingPath, "cannot write the staging file", nError);
	bWriteFailed = bWriteFailed || nError != 0;
	// What a record covers is extracted only when all of it was staged and matches; after a
	// request to stop, the entry loop writes nothing anyway.
	if (check.HasRecord() && SysInterruption() == 0 && (bReadFailed || bWriteFailed || !check.Matches(strOwnFile, log)))
	{
		RemoveStagingFile(hFolder, strStagingPath, log);
		return FALSE;
	}
	return TRUE;
}

void RemoveStagingFile(SysFolder hFolder, const CString& strStagingPath, CProblemLog& log)
{
	int nError = SysRemoveIn(hFolder, STAGING_FILE_NAME);
	if (nError != 0)
		log.ReportSystemError(&strStagingPath, "cannot remove the staging file", nError);
}

CStagingFile::~CStagingFile()
{
	StopReleasing();
}

BOOL CStagingFile::Open(LPCSTR pszFileName, UINT nOpenFlags, CFileException* pError)
{
	StopReleasing();
	m_bReleaseTried = FALSE;
	m_nPosition = 0;
	m_nReleased = 0;
	return CFile::Open(pszFileName, nOpenFlags, pError);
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

void CStagingFile::Close()
{
	StopReleasing();
	CFile::Close();
}

void CStagingFile::ReleasePassed()
{
	// The handle is had only here, so that a small payload costs no call at all.
	if (!m_bReleaseTried)
	{
		m_bReleaseTried = TRUE;
		if (SysOpenForRelease(m_hFile, &m_hRelease) != 0)
			m_hRelease = SYS_NO_FILE;
	}
	if (m_hRelease == SYS_NO_FILE)
		return;
	ULONGLONG nEnd = m_nPosition - m_nPosition % STAGING_RELEASE_SIZE;
	if (SysReleaseRange(m_hRelease, m_nReleased, nEnd - m_nReleased) != 0)
	{
		StopReleasing();
		return;
	}
	m_nReleased = nEnd;
}

void CStagingFile::StopReleasing()
{
	if (m_hRelease != SYS_NO_FILE)
		SysClose(m_hRelease);  // it wrote nothing that its close could lose
	m_hRelease = SYS_NO_FILE;
}
