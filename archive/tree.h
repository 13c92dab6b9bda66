// The tree part: what a package keeps of its entries beside their names and contents, each
// entry's permission bits and modification time, in payload order. It lies directly behind
// the integrity record (behind the payload where there is none), and the statement names its
// length (archive/payload.h), so that readers that know only the payload and the record
// take it for a trailer. doc/format.md has the layout.
//
//   tree   = attributes * entry count, footer
//   footer = magic (8 bytes), version (4), entry count (4), tree length (8), tree digest
//
// The tree digest (XXH3-128, canonical form) covers the record's own digest (16 zero bytes
// without a record) and every byte of the part before it, so that the part holds only with
// the record it was written with. Counts, lengths and fields are little-endian.
#pragma once

#include "archive/file.h"
#include "archive/integrity.h"
#include "framework/afx.h"

#define TREE_MAGIC "\x7fseltree"
const UINT TREE_MAGIC_LENGTH = 8;
const DWORD TREE_VERSION = 1;
const UINT TREE_ATTRIBUTES_SIZE = 16;
const UINT TREE_FOOTER_SIZE = TREE_MAGIC_LENGTH + 4 + 4 + 8 + DIGEST_SIZE;
// The fields' values that carry nothing: a Windows package keeps no mode, and an entry may
// keep no time.
const DWORD TREE_NO_MODE = 0xFFFFFFFF;
const DWORD TREE_NO_TIME = 0xFFFFFFFF;
// The permission bits a mode may carry: never set-user-ID, set-group-ID or sticky.
const DWORD TREE_MODE_BITS = 0777;

// One entry's attributes. The time is UTC, in seconds since 1970 and nanoseconds.
struct ENTRY_ATTRIBUTES
{
	LONGLONG nSeconds;
	DWORD nNanoseconds;  // below 1,000,000,000, or TREE_NO_TIME
	DWORD nMode;         // permission bits (TREE_MODE_BITS), or TREE_NO_MODE

	BOOL HasTime() const { return nNanoseconds < 1000000000; }
	BOOL HasMode() const { return nMode != TREE_NO_MODE; }
};

// The attributes that carry nothing.
ENTRY_ATTRIBUTES NoEntryAttributes();
void EncodeEntryAttributes(BYTE abField[TREE_ATTRIBUTES_SIZE], const ENTRY_ATTRIBUTES& attributes);
// A reader keeps of the mode only TREE_MODE_BITS, and takes a time whose nanoseconds are out
// of range for none.
ENTRY_ATTRIBUTES DecodeEntryAttributes(const BYTE abField[TREE_ATTRIBUTES_SIZE]);

inline ULONGLONG TreePartLength(DWORD nEntries)
{
	return static_cast<ULONGLONG>(nEntries) * TREE_ATTRIBUTES_SIZE + TREE_FOOTER_SIZE;
}

// Writes a tree part as its attributes are given, one entry after the other; the caller
// stores the bytes each call gives back, in order.
class CTreePartWriter
{
public:
	// pRecordDigest: the record's own digest, or null for a package without a record.
	explicit CTreePartWriter(const BYTE* pRecordDigest);
	CTreePartWriter(const CTreePartWriter&) = delete;
	CTreePartWriter& operator=(const CTreePartWriter&) = delete;

	void Add(const ENTRY_ATTRIBUTES& attributes, BYTE abField[TREE_ATTRIBUTES_SIZE]);
	void Finish(BYTE abFooter[TREE_FOOTER_SIZE]);

private:
	CDigest m_digest;
	DWORD m_nEntries;
};

// A tree part as found in a file, its digest checked.
struct TREE_PART
{
	ULONGLONG nOffset;  // where its first entry's attributes lie
	DWORD nEntries;
};

// Reads the tree part of nLength bytes at nOffset, as the statement names it, reading it
// whole in bounded memory. INTEGRITY_PRESENT when it is whole; INTEGRITY_MALFORMED (the
// package is damaged, *ppszDamage says how) when the file ends before it does, it lacks the
// magic, has an unknown version, a length other than nLength or than its count needs, or a
// digest that does not match (pRecordDigest: the record's own digest, null without a
// record). A failed read raises the file's CFileException.
INTEGRITY_STATE ReadTreePart(
	CFile& file, ULONGLONG nOffset, ULONGLONG nLength, const BYTE* pRecordDigest, TREE_PART& tree, LPCSTR* ppszDamage);

// Reads the tree part that a package whose payload begins at nPayloadOffset states: where
// the statement puts it, behind the record (behind the payload where it states none), as
// ReadTreePart does; INTEGRITY_ABSENT where it states none (an older package, or one that
// states nothing). Only for a record that is whole or stated absent: pRecordDigest is its
// own digest, null without one.
INTEGRITY_STATE ReadStatedTreePart(CFile& file, ULONGLONG nPayloadOffset, const PAYLOAD_STATEMENT& statement,
	const BYTE* pRecordDigest, TREE_PART& tree, LPCSTR* ppszDamage);

// How many entries' attributes CEntryAttributes holds at a time.
const UINT ENTRY_ATTRIBUTES_WINDOW = 256;

// The attributes of a tree part's entries, read from the file a window at a time as a reader
// passes the entries, so that a part of any count takes no more memory than that; each read
// leaves the file's position as it found it.
class CEntryAttributes
{
public:
	// file must outlive this object. Without a tree part (pTree null), every entry's attributes
	// carry nothing.
	CEntryAttributes(CFile& file, const TREE_PART* pTree);
	CEntryAttributes(const CEntryAttributes&) = delete;
	CEntryAttributes& operator=(const CEntryAttributes&) = delete;

	// The attributes of entry nIndex (counted from 0); NoEntryAttributes beyond the part's
	// count, or where the file no longer holds them.
	ENTRY_ATTRIBUTES Get(DWORD nIndex);

private:
	CFile& m_file;
	ULONGLONG m_nOffset;
	DWORD m_nEntries;
	DWORD m_nWindowFirst;
	UINT m_nWindowCount;
	BYTE m_abWindow[ENTRY_ATTRIBUTES_WINDOW * TREE_ATTRIBUTES_SIZE];
};
