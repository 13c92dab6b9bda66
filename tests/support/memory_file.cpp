/*
 * Plays a file from a vector: reads and seeks move one position, and the calls are appended to one
 * log, failed ones included. A failure is armed beforehand by index, and DescribeCalls and
 * ReadsStayedWithin work afterwards from the log alone. Clearing the log leaves the read and seek
 * counts running, so an index counts from construction.
 */
#include "memory_file.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

const char MEMORY_FILE_NAME[] = "memory file";

}  // namespace

CMemoryFile::CMemoryFile(std::vector<BYTE> data)
	: m_data(std::move(data)), m_nPosition(0), m_nReads(0), m_nSeeks(0), m_nFailingRead(NO_FAILURE),
	  m_nFailingSeek(NO_FAILURE), m_lReadError(0), m_lSeekError(0), m_bEndReported(FALSE), m_bReadAfterEnd(FALSE)
{
	m_strFileName = MEMORY_FILE_NAME;
}

UINT CMemoryFile::Read(void* lpBuf, UINT nCount)
{
	if (nCount == 0)
		return 0;
	if (m_bEndReported)
		m_bReadAfterEnd = TRUE;
	// A failed read is counted too, so an armed index fires once and the next read goes through.
	if (m_nReads++ == m_nFailingRead)
	{
		m_calls.push_back({callRead, nCount, 0, TRUE});
		ThrowOsError(m_lReadError);
	}
	// Seek allows a position past the end, where the subtraction would wrap: 10 bytes at position
	// 12 leave 0.
	ULONGLONG nLeft = m_nPosition < m_data.size() ? m_data.size() - m_nPosition : 0;
	UINT nDelivered = static_cast<UINT>(std::min<ULONGLONG>(nCount, nLeft));
	if (nDelivered > 0)
		std::memcpy(lpBuf, m_data.data() + m_nPosition, nDelivered);
	m_nPosition += nDelivered;
	// A short read does not set this: of 10 bytes, a read of 4096 delivers 10, the next 0, and
	// only a third is a read after the end.
	m_bEndReported = nDelivered == 0;
	m_calls.push_back({callRead, nCount, nDelivered, FALSE});
	return nDelivered;
}

ULONGLONG CMemoryFile::Seek(LONGLONG lOff, UINT nFrom)
{
	LONG lError = 0;
	if (m_nSeeks++ == m_nFailingSeek)
		lError = m_lSeekError;
	LONGLONG nBase = nFrom == CFile::begin ? 0
		: nFrom == CFile::current          ? static_cast<LONGLONG>(m_nPosition)
										   : static_cast<LONGLONG>(m_data.size());
	if (lError == 0 && nBase + lOff < 0)
		lError = NEGATIVE_SEEK_ERROR;
	if (lError != 0)
	{
		m_calls.push_back({callSeek, lOff, 0, TRUE});
		ThrowOsError(lError);
	}
	m_nPosition = static_cast<ULONGLONG>(nBase + lOff);
	m_bEndReported = FALSE;
	m_calls.push_back({callSeek, lOff, m_nPosition, FALSE});
	return m_nPosition;
}

ULONGLONG CMemoryFile::GetLength() const
{
	m_calls.push_back({callLength, 0, m_data.size(), FALSE});
	return m_data.size();
}

ULONGLONG CMemoryFile::GetPosition() const
{
	m_calls.push_back({callPosition, 0, m_nPosition, FALSE});
	return m_nPosition;
}

void CMemoryFile::FailRead(std::size_t nIndex, LONG lOsError)
{
	m_nFailingRead = nIndex;
	m_lReadError = lOsError;
}

void CMemoryFile::FailSeek(std::size_t nIndex, LONG lOsError)
{
	m_nFailingSeek = nIndex;
	m_lSeekError = lOsError;
}

std::string CMemoryFile::DescribeCalls() const
{
	static const char* const kNames[] = {"read", "seek", "length", "position"};
	std::string text;
	for (const CALL& call : m_calls)
	{
		if (!text.empty())
			text += ", ";
		text += kNames[call.kind];
		if (call.kind == callRead || call.kind == callSeek)
			text += " " + std::to_string(call.nArgument);
		text += "->" + (call.bFailed ? std::string("fail") : std::to_string(call.nResult));
	}
	return text;
}

BOOL CMemoryFile::ReadsStayedWithin(ULONGLONG nBegin, ULONGLONG nEnd) const
{
	ULONGLONG nPosition = 0;
	for (const CALL& call : m_calls)
	{
		if (call.kind == callSeek)
			nPosition = call.nResult;
		if (call.kind != callRead)
			continue;
		// Judges the count asked for: a read of 50 at 100 needs an nEnd of at least 150, even if
		// it delivers 10 and the position moves to 110.
		if (nPosition < nBegin || nPosition + static_cast<ULONGLONG>(call.nArgument) > nEnd)
			return FALSE;
		nPosition += call.nResult;
	}
	return TRUE;
}
