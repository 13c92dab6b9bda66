// The stub's check of its own payload against the integrity record behind it: the record is
// read before anything is staged, where the package states it (or, in a package that states
// nothing, by its footer), and the payload is digested as it is copied, so that a damaged
// package writes no entry at all. A package without a record is not checked. What the run then
// reads back is held against the same record and the payload's known end (see ExtractEntries).
#pragma once

#include "archive/integrity.h"
#include "archive/tree.h"
#include "stub/problem_log.h"

class CPayloadCheck
{
public:
	CPayloadCheck() : m_bRecord(FALSE), m_nPayloadLength(~0ULL), m_record(), m_bTree(FALSE), m_tree(), m_digest(0) {}
	CPayloadCheck(const CPayloadCheck&) = delete;
	CPayloadCheck& operator=(const CPayloadCheck&) = delete;

	// Reads the record, if any, of the own file open as hOwn, and the tree part the package
	// states; moves the file's position. Returns FALSE, after reporting why, when the record or
	// the tree part cannot be trusted (the package is damaged) or cannot be read.
	BOOL ReadRecord(SysFile hOwn, const CString& strOwnFile, CProblemLog& log);

	// Takes the next bytes copied from the own file from PAYLOAD_OFFSET on; only those up to
	// the record are digested.
	void Update(const BYTE* pData, std::size_t nCount) { m_digest.Update(pData, nCount); }

	BOOL HasRecord() const { return m_bRecord; }
	// The bytes from PAYLOAD_OFFSET on that are payload, after ReadRecord: as the package
	// states them; without a statement, everything to the end of the file.
	ULONGLONG PayloadLength() const { return m_nPayloadLength; }
	// Where, counted from PAYLOAD_OFFSET, the entries end with their terminator, as the
	// statement or the record says; UNKNOWN_PAYLOAD_END in a package that says neither.
	static const ULONGLONG UNKNOWN_PAYLOAD_END = ~0ULL;
	ULONGLONG PayloadEnd() const;
	// The record, after ReadRecord found one (HasRecord).
	const INTEGRITY_RECORD& Record() const { return m_record; }
	// The tree part, after ReadRecord found one; else null.
	const TREE_PART* Tree() const { return m_bTree ? &m_tree : nullptr; }
	// With a record: TRUE when the whole payload has passed and matches it; else reports
	// that the package is damaged and returns FALSE.
	BOOL Matches(const CString& strOwnFile, CProblemLog& log) const;

private:
	BOOL m_bRecord;
	ULONGLONG m_nPayloadLength;
	INTEGRITY_RECORD m_record;
	BOOL m_bTree;
	TREE_PART m_tree;
	BYTE m_abExpected[DIGEST_SIZE];
	CPayloadDigest m_digest;  // takes nothing without a record
};
