// CMemoryFile: a CFile that serves bytes from memory and keeps a log of every call the archive
// reader makes on it, so that tests can see each "system call" with its counts.
//
// A read with a count of 0 is no system call (as with the real CFile) and is not logged.
// A chosen read or seek can be made to fail with a given error code: it raises the
// CFileException the real file would raise, and is logged as failed. The file also notes any
// read that follows a read which reported the end (delivered 0), until a seek moves it again.
#pragma once

#include "archive/file.h"

#include <cstddef>
#include <string>
#include <vector>

class CMemoryFile : public CFile
{
public:
	enum CallKind
	{
		callRead,
		callSeek,
		callLength,
		callPosition
	};

	struct CALL
	{
		CallKind kind;
		LONGLONG nArgument;  // the count asked for, or the seek's offset
		ULONGLONG nResult;   // the count delivered, or the new position, length or position
		BOOL bFailed;
	};

	// The error code a seek to a negative position fails with, as a file system would refuse it.
	static const LONG NEGATIVE_SEEK_ERROR = 22;

	explicit CMemoryFile(std::vector<BYTE> data);

	UINT Read(void* lpBuf, UINT nCount) override;
	ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
	ULONGLONG GetLength() const override;
	ULONGLONG GetPosition() const override;

	// Makes the nIndex-th system read (or seek), counted from 0, raise a file failure with
	// lOsError. One read and one seek can be armed at a time; the failed call moves nothing.
	void FailRead(std::size_t nIndex, LONG lOsError);
	void FailSeek(std::size_t nIndex, LONG lOsError);

	const std::vector<CALL>& Calls() const { return m_calls; }
	void ClearCalls() { m_calls.clear(); }
	// The log as text, one call after the other: "read 4096->10, seek -9->1, length->10";
	// a failed call shows "fail" as its result.
	std::string DescribeCalls() const;
	// Whether every logged read asked only for bytes at nBegin or after and before nEnd,
	// following the position from 0 through the logged seeks.
	BOOL ReadsStayedWithin(ULONGLONG nBegin, ULONGLONG nEnd) const;

	// The position, without logging a call.
	ULONGLONG Position() const { return m_nPosition; }
	BOOL ReadAfterEnd() const { return m_bReadAfterEnd; }

private:
	static const std::size_t NO_FAILURE = static_cast<std::size_t>(-1);

	std::vector<BYTE> m_data;
	ULONGLONG m_nPosition;
	mutable std::vector<CALL> m_calls;
	std::size_t m_nReads;
	std::size_t m_nSeeks;
	std::size_t m_nFailingRead;
	std::size_t m_nFailingSeek;
	LONG m_lReadError;
	LONG m_lSeekError;
	BOOL m_bEndReported;
	BOOL m_bReadAfterEnd;
};
