#include "archive.h"

#include "archive/payload.h"
#include "framework/unicode.h"

#include <cstring>

namespace {

// The value of the 16-bit marker FF FE FF as a decoded length; a doubleword length of
// 0xFFFFFFFF reads the same.
const DWORD WIDE_STRING_MARKER = 0xFFFFFFFF;

// Lengths whose storage (with its terminator) a signed 32-bit count can describe.
const DWORD MAX_NARROW_LENGTH = 0x7FFFFFFF;
const DWORD MAX_WIDE_LENGTH = 0x3FFFFFFF;

}  // namespace

CArchive::CArchive(CFile* pFile, UINT, int nBufSize, void* lpBuf)
	: m_pFile(pFile), m_nBufSize(nBufSize), m_bUserBuf(TRUE), m_bLastStringWide(FALSE)
{
	if (m_nBufSize < ARCHIVE_MIN_BUFFER_SIZE)
	{
		m_nBufSize = ARCHIVE_MIN_BUFFER_SIZE;
		lpBuf = nullptr;
	}
	if (lpBuf == nullptr)
	{
		lpBuf = AfxAllocMemory(static_cast<std::size_t>(m_nBufSize));
		m_bUserBuf = FALSE;
	}
	m_lpBufStart = static_cast<BYTE*>(lpBuf);
	m_lpBufMax = m_lpBufStart + m_nBufSize;
	m_lpBufCur = m_lpBufMax;  // wholly consumed: the first read goes to the file
}

CArchive::~CArchive()
{
	if (m_pFile != nullptr)
	{
		// A destructor cannot raise; whoever needs to know closes the reader first.
		try
		{
			Close();
		}
		catch (CException* e)
		{
			e->Delete();
		}
	}
	Abort();
}

UINT CArchive::ReadIntoBuffer(UINT nHeld, UINT nNeeded)
{
	const UINT nSize = static_cast<UINT>(m_nBufSize);
	UINT nRead;
	do
	{
		nRead = m_pFile->Read(m_lpBufStart + nHeld, nSize - nHeld);
		nHeld += nRead;
	} while (nRead > 0 && nHeld < nSize && nHeld < nNeeded);
	m_lpBufCur = m_lpBufStart;
	m_lpBufMax = m_lpBufStart + nHeld;
	return nHeld;
}

UINT CArchive::Refill(UINT nNeeded)
{
	UINT nUnconsumed = static_cast<UINT>(m_lpBufMax - m_lpBufCur);
	// With the cursor at the start nothing was consumed since the last fill, which only
	// stops short at the end of the file: reading again would find nothing.
	if (m_lpBufCur == m_lpBufStart)
		return nUnconsumed;
	if (nUnconsumed > 0)
		std::memmove(m_lpBufStart, m_lpBufCur, nUnconsumed);
	return ReadIntoBuffer(nUnconsumed, nNeeded);
}

void CArchive::FillBuffer(UINT nAdditionalBytesNeeded)
{
	UINT nNeeded = nAdditionalBytesNeeded + static_cast<UINT>(m_lpBufMax - m_lpBufCur);
	if (Refill(nNeeded) < nNeeded)
		AfxThrowArchiveException(CArchiveException::endOfFile);
}

UINT CArchive::Read(void* lpBuf, UINT nMax)
{
	if (nMax == 0)
		return 0;
	BYTE* pDest = static_cast<BYTE*>(lpBuf);

	UINT nCopied = static_cast<UINT>(m_lpBufMax - m_lpBufCur);
	if (nCopied > nMax)
		nCopied = nMax;
	std::memcpy(pDest, m_lpBufCur, nCopied);
	m_lpBufCur += nCopied;
	if (nCopied == nMax)
		return nMax;

	// Whole multiples of the buffer size go straight to the destination.
	const UINT nSize = static_cast<UINT>(m_nBufSize);
	UINT nRemaining = nMax - nCopied;
	UINT nDirect = nRemaining - nRemaining % nSize;
	pDest += nCopied;
	UINT nArrived = 0;
	while (nArrived < nDirect)
	{
		UINT nRead = m_pFile->Read(pDest + nArrived, nDirect - nArrived);
		if (nRead == 0)
			return nMax - (nRemaining - nArrived);
		nArrived += nRead;
	}

	// The tail passes through the buffer, which is filled whole, ahead of need.
	UINT nRest = nRemaining - nDirect;
	UINT nHeld = ReadIntoBuffer(0, nRest);
	UINT nTail = nRest < nHeld ? nRest : nHeld;
	std::memcpy(pDest + nDirect, m_lpBufCur, nTail);
	m_lpBufCur += nTail;
	return nMax - (nRest - nTail);
}

BOOL CArchive::IsAvailable(ULONGLONG nBytes)
{
	ULONGLONG nUnconsumed = static_cast<ULONGLONG>(m_lpBufMax - m_lpBufCur);
	if (nBytes <= nUnconsumed)
		return TRUE;
	ULONGLONG nLength = m_pFile->GetLength();
	ULONGLONG nPosition = m_pFile->GetPosition();
	return nPosition <= nLength && nBytes - nUnconsumed <= nLength - nPosition;
}

DWORD CArchive::ReadStringLength()
{
	BYTE byLength;
	*this >> byLength;
	if (byLength != ARCHIVE_STRING_WORD_MARKER)
		return byLength;
	WORD wLength;
	*this >> wLength;
	if (wLength == ARCHIVE_STRING_WIDE_MARKER_WORD)
		return WIDE_STRING_MARKER;
	if (wLength != ARCHIVE_STRING_DWORD_MARKER_WORD)
		return wLength;
	DWORD dwLength;
	*this >> dwLength;
	return dwLength;
}

CArchive& CArchive::operator>>(CString& str)
{
	ReadString(str, ARCHIVE_WHOLE_STRING);
	return *this;
}

BOOL CArchive::ReadString(CString& str, DWORD nMaxLength)
{
	m_bLastStringWide = FALSE;
	DWORD nLength = ReadStringLength();
	BOOL bWide = nLength == WIDE_STRING_MARKER;
	if (bWide)
		nLength = ReadStringLength();  // a second marker reads as a length the data cannot hold
	if (nLength == 0)
	{
		str.Empty();
		return TRUE;
	}

	// Refuse a length the data cannot back before allocating for it, so that a few bytes of
	// prefix can never make the reader reserve gigabytes.
	DWORD nHeld = nLength <= nMaxLength ? nLength : nMaxLength + 1;
	ULONGLONG nBytes = bWide ? 2ULL * nLength : nLength;
	if (nHeld > (bWide ? MAX_WIDE_LENGTH : MAX_NARROW_LENGTH) || !IsAvailable(nBytes))
		AfxThrowArchiveException(CArchiveException::endOfFile);

	if (bWide)
		ReadWideCharacters(str, nHeld);
	else
		ReadNarrowCharacters(str, nHeld);
	if (nHeld == nLength)
		return TRUE;
	Skip(bWide ? 2ULL * (nLength - nHeld) : nLength - nHeld);
	return FALSE;
}

void CArchive::ReadNarrowCharacters(CString& str, DWORD nLength)
{
	char* pch = str.GetBufferSetLength(static_cast<int>(nLength));
	if (Read(pch, nLength) < nLength)
		AfxThrowArchiveException(CArchiveException::endOfFile);
}

void CArchive::ReadWideCharacters(CString& str, DWORD nLength)
{
	const std::size_t nBytes = 2 * static_cast<std::size_t>(nLength);
	CHeapBlock units(nBytes);
	BYTE* pBytes = units.GetData();
	if (Read(pBytes, static_cast<UINT>(nBytes)) < nBytes)
		AfxThrowArchiveException(CArchiveException::endOfFile);
	// Decode in place, each unit over its own two bytes. A zero unit stays a character of the
	// text, as a zero byte of the 8-bit form does: cutting the name there would make it
	// another name.
	std::uint16_t* pUnits = reinterpret_cast<std::uint16_t*>(pBytes);
	for (std::size_t i = 0; i < nLength; ++i)
		pUnits[i] = DecodeFixed16(pBytes + 2 * i);
	CHeapBlock text(UTF8_BYTES_PER_UTF16_UNIT * nLength);
	char* pchText = reinterpret_cast<char*>(text.GetData());
	std::size_t nText = Utf16ToUtf8(pUnits, nLength, pchText, UTF8_BYTES_PER_UTF16_UNIT * nLength);
	str = CString(pchText, static_cast<int>(nText));
	m_bLastStringWide = TRUE;
}

void CArchive::Skip(ULONGLONG nBytes)
{
	ULONGLONG nHeld = static_cast<ULONGLONG>(m_lpBufMax - m_lpBufCur);
	if (nBytes <= nHeld)
	{
		m_lpBufCur += nBytes;
		return;
	}
	m_pFile->Seek(static_cast<LONGLONG>(nBytes - nHeld), CFile::current);
	m_lpBufCur = m_lpBufMax = m_lpBufStart + m_nBufSize;  // wholly consumed, as when new
}

void CArchive::Close()
{
	if (m_pFile == nullptr)
		return;
	UINT nUnconsumed = static_cast<UINT>(m_lpBufMax - m_lpBufCur);
	if (nUnconsumed > 0)
		m_pFile->Seek(-static_cast<LONGLONG>(nUnconsumed), CFile::current);
	m_lpBufCur = m_lpBufMax;
	m_pFile = nullptr;
}

void CArchive::Abort()
{
	m_pFile = nullptr;
	if (!m_bUserBuf && m_lpBufStart != nullptr)
	{
		AfxFreeMemory(m_lpBufStart);
		m_lpBufStart = m_lpBufCur = m_lpBufMax = nullptr;
	}
}
