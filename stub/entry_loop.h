// The entry loop: reads payload entries from an archive until the payload ends, and hands
// each to a sink. It serves the stub and the producer's extract, check and list alike.
#pragma once

#include "archive/archive.h"
#include "archive/integrity.h"
#include "platform/platform.h"
#include "stub/content_output.h"
#include "stub/problem_log.h"

// How a payload ended. Only the first two are clean ends.
enum PAYLOAD_END
{
	PAYLOAD_TERMINATED,   // an empty name
	PAYLOAD_ENDED,        // the data ended exactly behind an entry, or was empty
	PAYLOAD_DAMAGED,      // the data ended inside a name, a size field or a content
	PAYLOAD_READ_FAILED,  // the system could not read the data
	PAYLOAD_NO_MEMORY,
	PAYLOAD_INTERRUPTED  // a request to stop came (SysInterruption); nothing reported
};

// Content passes from the archive in pieces of at most this many bytes, so that memory does
// not grow with the size of an entry; a content that fits is read and written in one piece.
const UINT CONTENT_CHUNK_SIZE = 1024 * 1024;

class CEntrySink
{
public:
	virtual ~CEntrySink() {}
	// Takes the entry's nSize content bytes from ar, by TransferContent (or passes over them,
	// CArchive::PassOver). Returns FALSE when the data ends inside the content.
	virtual BOOL TakeEntry(const CString& strName, DWORD nSize, CArchive& ar) = 0;
	// An entry that the loop passes over itself, whose name is no text here: it still counts
	// in the entries' positions.
	virtual void PassEntry() {}
};

// Reads entries until the payload ends or a request to stop comes; each problem that ends
// the loop is reported. pDigests, when given, are the digests the sink matches entries
// against: an entry that the sink or the loop itself passes over still takes its turn, so
// that every later entry meets its own digest.
PAYLOAD_END ReadEntries(CArchive& ar, CEntrySink& sink, CProblemLog& log, CEntryDigests* pDigests = nullptr);

// Storage for content on its way from the archive, kept from entry to entry: had at the
// first content that needs it and grown when a later one needs more, never beyond
// CONTENT_CHUNK_SIZE.
class CContentBuffer
{
public:
	CContentBuffer() : m_pbData(nullptr), m_nSize(0) {}
	~CContentBuffer() { AfxFreeMemory(m_pbData); }
	CContentBuffer(const CContentBuffer&) = delete;
	CContentBuffer& operator=(const CContentBuffer&) = delete;

	// At least nSize bytes; raises the memory failure when they cannot be had.
	BYTE* GetData(UINT nSize);

private:
	BYTE* m_pbData;
	UINT m_nSize;
};

// Takes nSize content bytes from ar and, when pOutput is given, writes them to it, and when
// pDigest is given, passes them to it: from the reader's buffer when that holds them all,
// otherwise through buffer. A content larger than one piece is first checked to be all there,
// so that damage is found before anything large is allocated or written. Returns FALSE when
// the data ends inside it, or when a request to stop comes between two pieces.
BOOL TransferContent(
	CArchive& ar, DWORD nSize, CContentOutput* pOutput, CContentBuffer& buffer, CDigest* pDigest = nullptr);

// The report of an entry that does not match its digest.
#define ENTRY_DIGEST_MISMATCH "it does not match its digest in the integrity record"
