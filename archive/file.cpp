/*
 * Wraps a platform file handle and turns nonzero system error codes into a CFileException naming
 * the path, while Open reports failure by its result. The handle and its ownership flag change
 * together, so the destructor closes only what Open obtained. Read, Seek and ReadFileAt all move
 * the handle's one file position.
 */
#include "file.h"

CFile::CFile() : m_hFile(SYS_NO_FILE), m_bCloseOnDelete(FALSE)
{
}

CFile::CFile(SysFile hFile) : m_hFile(hFile), m_bCloseOnDelete(FALSE)
{
}

CFile::~CFile()
{
	if (m_hFile != SYS_NO_FILE && m_bCloseOnDelete)
		SysClose(m_hFile);  // a destructor cannot report; Close() is the way to learn of failure
}

BOOL CFile::Open(LPCSTR pszFileName, UINT nOpenFlags, CFileException* pError)
{
	m_hFile = SYS_NO_FILE;
	m_bCloseOnDelete = FALSE;
	// The name first: a memory failure must not strand an open handle.
	m_strFileName = pszFileName;
	int nError = (nOpenFlags & shareDenyNone) != 0 ? SysOpenForSharedRead(pszFileName, &m_hFile)
												   : SysOpenForRead(pszFileName, &m_hFile);
	if (nError != 0)
	{
		m_hFile = SYS_NO_FILE;
		if (pError != nullptr)
		{
			pError->m_cause = CFileException::genericException;
			pError->m_lOsError = nError;
			pError->m_strFileName = pszFileName;
		}
		return FALSE;
	}
	m_bCloseOnDelete = TRUE;
	return TRUE;
}

UINT CFile::Read(void* lpBuf, UINT nCount)
{
	if (nCount == 0)
		return 0;
	std::uint32_t nRead = 0;
	ThrowIfFailed(SysRead(m_hFile, lpBuf, nCount, &nRead));
	return nRead;
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom)
{
	std::uint64_t nPosition = 0;
	// The cast is unchecked, so SeekPosition's values must match SysSeekOrigin's.
	ThrowIfFailed(SysSeek(m_hFile, lOff, static_cast<SysSeekOrigin>(nFrom), &nPosition));
	return nPosition;
}

ULONGLONG CFile::GetLength() const
{
	std::uint64_t nLength = 0;
	ThrowIfFailed(SysGetLength(m_hFile, &nLength));
	return nLength;
}

ULONGLONG CFile::GetPosition() const
{
	std::uint64_t nPosition = 0;
	// Seeking by 0 from the current position reports it without moving.
	ThrowIfFailed(SysSeek(m_hFile, 0, SYS_SEEK_CURRENT, &nPosition));
	return nPosition;
}

void CFile::Close()
{
	int nError = m_hFile != SYS_NO_FILE ? SysClose(m_hFile) : 0;
	// Cleared before raising, so that the destructor cannot close the handle a second time.
	m_hFile = SYS_NO_FILE;
	m_bCloseOnDelete = FALSE;
	ThrowIfFailed(nError);
}

void CFile::ThrowOsError(int nOsError) const
{
	AfxThrowFileException(CFileException::genericException, nOsError, m_strFileName);
}

BOOL ReadFileAt(CFile& file, ULONGLONG nPosition, void* pData, UINT nCount)
{
	file.Seek(static_cast<LONGLONG>(nPosition), CFile::begin);
	BYTE* pb = static_cast<BYTE*>(pData);
	// Short reads are continued: for 48 bytes, a read of 20 is followed by a request for 28. On
	// FALSE, pData may be partly filled.
	for (UINT nHeld = 0; nHeld < nCount;)
	{
		UINT nRead = file.Read(pb + nHeld, nCount - nHeld);
		if (nRead == 0)
			return FALSE;
		nHeld += nRead;
	}
	return TRUE;
}
