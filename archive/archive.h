// CArchive in load mode: a typed reader over a CFile through one buffer.
//
// It delivers bytes, little-endian 16- and 32-bit values, raw blocks and archive strings.
// Every read but Read() raises the end-of-file failure (a new CArchiveException with cause
// endOfFile) when the data ends early; Read() delivers fewer bytes instead. A failed read
// of the file raises the file's CFileException, and a string whose storage cannot be had
// raises the shared CMemoryException.
//
// The file's position always stands just behind the last byte taken from it, so the
// reader's logical position is the file's minus the bytes still unconsumed in the buffer;
// Close() moves the file back over those.
#pragma once

#include "archive/endian.h"
#include "archive/file.h"

const int ARCHIVE_MIN_BUFFER_SIZE = 128;
// The buffer size the stub and the tool read payloads with.
const int ARCHIVE_BUFFER_SIZE = 4096;
// A limit of CArchive::ReadString that holds every string whole.
const DWORD ARCHIVE_WHOLE_STRING = 0xFFFFFFFF;

class CArchive
{
public:
	enum Mode
	{
		load = 1
	};

	// Only load mode exists: nMode is always load, which every reader is made with as the
	// framework's are, and the reader does not look at it. The buffer holds nBufSize bytes,
	// at least ARCHIVE_MIN_BUFFER_SIZE (compared as a signed number). lpBuf, when given and
	// the size stands, is used instead of a buffer of the reader's own. Reads nothing yet.
	CArchive(CFile* pFile, UINT nMode, int nBufSize = ARCHIVE_BUFFER_SIZE, void* lpBuf = nullptr);
	~CArchive();
	CArchive(const CArchive&) = delete;
	CArchive& operator=(const CArchive&) = delete;

	CArchive& operator>>(BYTE& by)
	{
		by = *Take(1);
		return *this;
	}
	CArchive& operator>>(WORD& w)
	{
		w = DecodeFixed16(Take(2));
		return *this;
	}
	CArchive& operator>>(DWORD& dw)
	{
		dw = DecodeFixed32(Take(4));
		return *this;
	}
	// One archive string: a length prefix of 1, 3 or 7 bytes, then its characters. The 8-bit
	// form comes as its bytes; the 16-bit form (behind the marker FF FE FF) as UTF-8, exactly
	// (see framework/unicode.h). A zero byte or unit stays in the string and counts in its
	// length; the string's C text ends there.
	CArchive& operator>>(CString& str);
	// Reads one archive string as operator>> does, but holds no more than nMaxLength + 1 of its
	// characters (bytes of the 8-bit form, units of the 16-bit form): of a longer string str
	// receives that start, the rest is passed over without being read, and the
	// result is FALSE; it is TRUE when str is the whole string. As for any string, the data
	// must hold all of it before any character is read.
	BOOL ReadString(CString& str, DWORD nMaxLength);
	// Whether the string read last had the 16-bit form, so that its text is already UTF-8.
	BOOL LastStringWasWide() const { return m_bLastStringWide; }

	// Copies up to nMax bytes and returns how many arrived; fewer only at the end of data.
	UINT Read(void* lpBuf, UINT nMax);
	// Makes at least nAdditionalBytesNeeded bytes available beyond the unconsumed ones, or
	// raises the end-of-file failure.
	void FillBuffer(UINT nAdditionalBytesNeeded);

	// The next nBytes without a copy when the buffer already holds them: the reader moves
	// past them, and they stay valid until its next read. Null, with nothing taken, when the
	// buffer holds fewer. Never reads the file.
	const BYTE* TakeBuffered(UINT nBytes)
	{
		if (static_cast<UINT>(m_lpBufMax - m_lpBufCur) < nBytes)
			return nullptr;
		const BYTE* p = m_lpBufCur;
		m_lpBufCur += nBytes;
		return p;
	}

	// Whether the data still holds nBytes beyond the reader's position. Asks the file only
	// when the buffer holds fewer.
	BOOL IsAvailable(ULONGLONG nBytes);
	// Moves past the next nBytes without reading them when the data holds them all: FALSE,
	// with nothing passed, when it holds fewer.
	BOOL PassOver(ULONGLONG nBytes)
	{
		if (!IsAvailable(nBytes))
			return FALSE;
		Skip(nBytes);
		return TRUE;
	}
	// Whether no byte at all is left: the data ends exactly here.
	BOOL IsAtEnd() { return m_lpBufCur == m_lpBufMax && Refill(1) == 0; }

	void Close();
	void Abort();

private:
	// The next nBytes, after a refill when the buffer holds fewer.
	const BYTE* Take(UINT nBytes)
	{
		if (static_cast<UINT>(m_lpBufMax - m_lpBufCur) < nBytes)
			FillBuffer(nBytes - static_cast<UINT>(m_lpBufMax - m_lpBufCur));
		const BYTE* p = m_lpBufCur;
		m_lpBufCur += nBytes;
		return p;
	}
	// Moves the unconsumed bytes to the buffer start and fills the free room, reading until
	// nNeeded bytes are held or the file ends. Returns the bytes held.
	UINT Refill(UINT nNeeded);
	// Fills the buffer from its start, reading until nNeeded bytes are held or the file
	// ends; returns the bytes held.
	UINT ReadIntoBuffer(UINT nHeld, UINT nNeeded);
	DWORD ReadStringLength();
	// The first nLength characters of a string.
	void ReadNarrowCharacters(CString& str, DWORD nLength);
	void ReadWideCharacters(CString& str, DWORD nLength);
	// Passes over nBytes that the data is known to hold: those in the buffer in place, the
	// rest by moving the file's position, so that none of them is read.
	void Skip(ULONGLONG nBytes);

	CFile* m_pFile;
	int m_nBufSize;
	BOOL m_bUserBuf;
	BYTE* m_lpBufStart;
	BYTE* m_lpBufCur;
	BYTE* m_lpBufMax;
	BOOL m_bLastStringWide;
};
