// The integrity record: a digest of the payload and one of each entry, written directly behind
// the payload's terminator and found from the fixed-size footer at its end. It catches
// accidental damage; tampering is what code signing is for. doc/format.md has the layout.
//
//   record = payload digest, entry digest * entry count, footer
//   footer = magic (8 bytes), version (4), entry count (4), record length (8), record digest
//
// Digests are XXH3-128, stored in its canonical (big-endian) form. The payload digest covers
// the payload from its first byte through the terminator: everything before the record. An
// entry's digest covers its name's length in bytes (4 bytes), the name as text, its size (4
// bytes) and its content. The record digest covers every byte of the record before it, so
// that a damaged record is told from damaged entries. Counts and lengths are little-endian.
#pragma once

#include "archive/file.h"
#include "archive/payload.h"
#include "framework/afx.h"

const UINT DIGEST_SIZE = 16;
#define INTEGRITY_MAGIC "\x7fselfint"
const UINT INTEGRITY_MAGIC_LENGTH = 8;
const DWORD INTEGRITY_VERSION = 1;
const UINT INTEGRITY_FOOTER_SIZE = INTEGRITY_MAGIC_LENGTH + 4 + 4 + 8 + DIGEST_SIZE;
#define INTEGRITY_ALGORITHM_NAME "XXH3-128"
// How readers report a record that says the package is damaged.
#define PACKAGE_DAMAGED "the package is damaged"
#define PAYLOAD_DIGEST_MISMATCH "its payload does not match its integrity record"
// Code signing pads the file with up to this many zero bytes before its certificate table.
const UINT CERTIFICATE_TABLE_MAX_PADDING = 7;

// A running XXH3-128 digest. Needs no allocation.
class CDigest
{
public:
	CDigest() { Reset(); }
	CDigest(const CDigest&) = delete;
	CDigest& operator=(const CDigest&) = delete;

	void Reset();
	void Update(const void* pData, std::size_t nCount);
	// The digest of everything passed since the last Reset, in its stored form.
	void Finish(BYTE abDigest[DIGEST_SIZE]) const;

	// Room for the library's state, checked against its size where the library is included.
	static const std::size_t STATE_SIZE = 640;

private:
	alignas(64) BYTE m_abState[STATE_SIZE];
};

// The payload digest, as the stub, the tool and the producer all compute it: of the bytes
// passed from the payload's first one on, only the first nLength count, the payload before
// its record.
class CPayloadDigest
{
public:
	explicit CPayloadDigest(ULONGLONG nLength = ~0ULL) : m_nLeft(nLength) {}
	CPayloadDigest(const CPayloadDigest&) = delete;
	CPayloadDigest& operator=(const CPayloadDigest&) = delete;

	void Reset(ULONGLONG nLength)
	{
		m_nLeft = nLength;
		m_digest.Reset();
	}

	void Update(const void* pData, std::size_t nCount)
	{
		if (nCount > m_nLeft)
			nCount = static_cast<std::size_t>(m_nLeft);
		if (nCount == 0)
			return;
		m_digest.Update(pData, nCount);
		m_nLeft -= nCount;
	}
	void Finish(BYTE abDigest[DIGEST_SIZE]) const { m_digest.Finish(abDigest); }
	// Whether the whole payload has passed and its digest is abExpected.
	BOOL Matches(const BYTE abExpected[DIGEST_SIZE]) const;

private:
	ULONGLONG m_nLeft;  // payload bytes not yet digested
	CDigest m_digest;
};

// Resets digest and passes it the fields of an entry that its digest covers before the
// content.
void BeginEntryDigest(CDigest& digest, LPCSTR pchName, DWORD nNameLength, DWORD nSize);

// The footer's fields before the record digest, INTEGRITY_FOOTER_SIZE - DIGEST_SIZE bytes.
void EncodeIntegrityFooterFields(BYTE* pFooter, DWORD nEntries);
inline ULONGLONG IntegrityRecordLength(DWORD nEntries)
{
	return (static_cast<ULONGLONG>(nEntries) + 1) * DIGEST_SIZE + INTEGRITY_FOOTER_SIZE;
}

// A record as found in a file, its own digest checked.
struct INTEGRITY_RECORD
{
	ULONGLONG nOffset;  // where the record begins: the payload's end, behind its terminator
	ULONGLONG nEnd;     // behind its footer
	DWORD nEntries;
	BYTE abPayloadDigest[DIGEST_SIZE];
	BYTE abRecordDigest[DIGEST_SIZE];  // its own, which the tree part's digest covers
};

enum INTEGRITY_STATE
{
	INTEGRITY_ABSENT,     // no footer where a record would end
	INTEGRITY_PRESENT,    // a whole record whose own digest matches
	INTEGRITY_MALFORMED,  // a record that cannot be trusted, or a file shorter than the package
						  // states: damage
};

// The certificate table that a PE image's headers name, among the first nHeaders bytes of the
// file: its file offset and size as the certificate directory entry gives them. FALSE when
// the bytes are no PE image's headers, or name none.
BOOL FindCertificateTable(const BYTE* pHeaders, std::size_t nHeaders, ULONGLONG* pnOffset, ULONGLONG* pnSize);
// The same of the headers at the start of file, of which it reads the first
// PE_HEADERS_READ_SIZE bytes; headers that reach further name no table. Raises the file's
// failures.
const UINT PE_HEADERS_READ_SIZE = 4096;
BOOL ReadCertificateTable(CFile& file, ULONGLONG* pnOffset, ULONGLONG* pnSize);

// Whether the certificate table that a file's PE headers name, nTableSize bytes at
// nTableOffset, ends the payload's part of a file of nFileLength bytes whose payload begins at
// nPayloadOffset: it lies behind the payload's start and ends with the file, where signing
// appends it. A table named elsewhere is none of the payload's business.
BOOL CertificateTableEndsPayload(
	ULONGLONG nFileLength, ULONGLONG nPayloadOffset, ULONGLONG nTableOffset, ULONGLONG nTableSize);

// Where a file's record would end: before the certificate table that the file's PE headers
// name, when it ends the payload's part of the file (CertificateTableEndsPayload); else the
// file's end.
struct INTEGRITY_END
{
	ULONGLONG nEnd;
	BOOL bBeforeCertificateTable;  // padding of up to CERTIFICATE_TABLE_MAX_PADDING zero
								   // bytes may lie between the record and nEnd
};
INTEGRITY_END IntegrityRecordEnd(ULONGLONG nFileLength, ULONGLONG nPayloadOffset, BOOL bCertificateTable,
	ULONGLONG nCertificateTableOffset, ULONGLONG nCertificateTableSize);

// Reads the record of a package whose payload begins at nPayloadOffset. Where the package
// states its payload (see archive/payload.h), the record is where the statement puts it, or
// absent when it states none, and a file too short for the payload or the record is damage
// (INTEGRITY_MALFORMED, whether a record is stated or not). Without a statement, the
// record is the one whose footer ends at end. Reads only between nPayloadOffset and the
// record's end, and trusts no length before it is checked. For INTEGRITY_MALFORMED,
// *ppszDamage says what is wrong. A failed read raises the file's CFileException.
INTEGRITY_STATE ReadIntegrityRecord(CFile& file, ULONGLONG nPayloadOffset, const PAYLOAD_STATEMENT& statement,
	const INTEGRITY_END& end, INTEGRITY_RECORD& record, LPCSTR* ppszDamage);

// How many entry digests CEntryDigests holds at a time.
const UINT ENTRY_DIGEST_WINDOW = 256;

// The digests of a record's entries, matched one entry after the other as a reader passes
// them. They are read from the file a window at a time, so that a record of any count takes
// no more memory than that; each read leaves the file's position as it found it, so that
// the reader of the entries may share the file.
class CEntryDigests
{
public:
	// file must outlive this object. nPassed: the entries a reader passed before the record
	// could be read, which count as passed.
	CEntryDigests(CFile& file, const INTEGRITY_RECORD& record, DWORD nPassed = 0)
		: m_file(file), m_nDigests(record.nOffset + DIGEST_SIZE), m_nEntries(record.nEntries), m_nNext(nPassed),
		  m_nWindowFirst(0), m_nWindowCount(0)
	{
	}
	CEntryDigests(const CEntryDigests&) = delete;
	CEntryDigests& operator=(const CEntryDigests&) = delete;

	// Starts the next entry's digest, to which the reader passes the content.
	CDigest& Begin(const CString& strName, DWORD nSize);
	// Whether the entry begun last matches its digest; one beyond the record's count never
	// does, nor one whose digest the file no longer holds.
	BOOL End();
	// The digest the record holds for entry nIndex (counted from 0), in its stored form, or null
	// beyond the record's count or where the file no longer holds it; valid until the next call.
	const BYTE* Stored(DWORD nIndex);
	// Whether abDigest, computed of entry nIndex elsewhere, is the digest the record holds for
	// it: by a reader that passed the entries before it could read the record.
	BOOL Matches(DWORD nIndex, const BYTE abDigest[DIGEST_SIZE]);
	// Passes over the next entry unchecked.
	void Skip() { ++m_nNext; }
	// The entries passed so far.
	DWORD Passed() const { return m_nNext; }

private:
	CFile& m_file;
	ULONGLONG m_nDigests;  // where the first entry's digest lies
	DWORD m_nEntries;
	DWORD m_nNext;
	DWORD m_nWindowFirst;  // the entry whose digest the window starts with
	UINT m_nWindowCount;
	BYTE m_abWindow[ENTRY_DIGEST_WINDOW * DIGEST_SIZE];
	CDigest m_digest;
};
