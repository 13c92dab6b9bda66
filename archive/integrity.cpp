#include "integrity.h"

#include "archive/digest_avx2.h"
#include "archive/endian.h"

#include <cstring>

// Header-only, so that both stubs build it without a library of their own.
#define XXH_INLINE_ALL
#include <xxhash.h>

static_assert(sizeof(XXH3_state_t) <= CDigest::STATE_SIZE && alignof(XXH3_state_t) <= 64,
	"CDigest has too little room for the library's state");

namespace {

XXH3_state_t* State(BYTE* pState)
{
	return reinterpret_cast<XXH3_state_t*>(pState);
}

const XXH3_state_t* State(const BYTE* pState)
{
	return reinterpret_cast<const XXH3_state_t*>(pState);
}

typedef void (*DIGEST_UPDATE)(void* pState, const void* pData, std::size_t nCount);

void DigestUpdateBaseline(void* pState, const void* pData, std::size_t nCount)
{
	XXH3_128bits_update(static_cast<XXH3_state_t*>(pState), pData, nCount);
}

// The fastest step this processor runs, chosen at the first use.
DIGEST_UPDATE ChooseDigestUpdate()
{
	__builtin_cpu_init();
	if (__builtin_cpu_supports("avx512f"))
		return DigestUpdateAvx512;
	return __builtin_cpu_supports("avx2") ? DigestUpdateAvx2 : DigestUpdateBaseline;
}

// PE header offsets: the DOS header's pointer to the PE signature, the optional header
// behind the signature and the file header, and where each kind of optional header keeps its
// data directories, the count of them just before.
const std::size_t PE_HEADER_POINTER = 0x3C;
const std::size_t PE_OPTIONAL_HEADER = 4 + 20;
const WORD PE32_MAGIC = 0x10B;
const WORD PE32_PLUS_MAGIC = 0x20B;
const std::size_t PE32_DIRECTORIES = 96;
const std::size_t PE32_PLUS_DIRECTORIES = 112;
const DWORD CERTIFICATE_DIRECTORY = 4;

// Footer fields, counted from the footer's start.
const UINT FOOTER_VERSION = INTEGRITY_MAGIC_LENGTH;
const UINT FOOTER_ENTRIES = FOOTER_VERSION + 4;
const UINT FOOTER_LENGTH = FOOTER_ENTRIES + 4;
const UINT FOOTER_DIGEST = FOOTER_LENGTH + 8;

// Finds the footer among the last nTail bytes before the record's end, behind which lie no
// more than nMaxPadding zero bytes. Returns its place in pTail and sets nPadding, or null.
const BYTE* FindFooter(const BYTE* pTail, UINT nTail, UINT nMaxPadding, UINT& nPadding)
{
	for (nPadding = 0; nPadding <= nMaxPadding && nPadding + INTEGRITY_FOOTER_SIZE <= nTail; ++nPadding)
	{
		// Each longer padding takes one more byte, which must be zero as the shorter ones were.
		if (nPadding > 0 && pTail[nTail - nPadding] != 0)
			return nullptr;
		const BYTE* pFooter = pTail + nTail - nPadding - INTEGRITY_FOOTER_SIZE;
		if (std::memcmp(pFooter, INTEGRITY_MAGIC, INTEGRITY_MAGIC_LENGTH) == 0)
			return pFooter;
	}
	return nullptr;
}

// Digests the record from nOffset up to its own digest, keeping the payload digest at its
// start. FALSE when the file ends first.
BOOL DigestRecord(CFile& file, ULONGLONG nOffset, ULONGLONG nLength, CDigest& digest, BYTE* pPayloadDigest)
{
	if (!ReadFileAt(file, nOffset, pPayloadDigest, DIGEST_SIZE))
		return FALSE;
	digest.Update(pPayloadDigest, DIGEST_SIZE);
	BYTE abChunk[64 * 1024];
	for (ULONGLONG nLeft = nLength - DIGEST_SIZE; nLeft > 0;)
	{
		UINT nRead = file.Read(abChunk, nLeft < sizeof abChunk ? static_cast<UINT>(nLeft) : sizeof abChunk);
		if (nRead == 0)
			return FALSE;
		digest.Update(abChunk, nRead);
		nLeft -= nRead;
	}
	return TRUE;
}

// Checks the record whose footer pFooter ends at record.nEnd, and of which the payload
// before it must leave at least its terminator.
INTEGRITY_STATE CheckRecord(
	CFile& file, ULONGLONG nPayloadOffset, const BYTE* pFooter, INTEGRITY_RECORD& record, LPCSTR* ppszDamage)
{
	record.nEntries = DecodeFixed32(pFooter + FOOTER_ENTRIES);
	const ULONGLONG nLength = DecodeFixed64(pFooter + FOOTER_LENGTH);
	if (DecodeFixed32(pFooter + FOOTER_VERSION) != INTEGRITY_VERSION)
		*ppszDamage = "its integrity record has an unknown version";
	else if (nLength != IntegrityRecordLength(record.nEntries))
		*ppszDamage = "its integrity record's length does not match its entry count";
	else if (nLength >= record.nEnd - nPayloadOffset)
		*ppszDamage = "its integrity record is longer than the package holds";
	else
	{
		record.nOffset = record.nEnd - nLength;
		CDigest digest;
		BYTE abDigest[DIGEST_SIZE];
		if (!DigestRecord(file, record.nOffset, nLength - DIGEST_SIZE, digest, record.abPayloadDigest))
			*ppszDamage = "its integrity record is cut off";  // the file shrank while being read
		else
		{
			digest.Finish(abDigest);
			std::memcpy(record.abRecordDigest, pFooter + FOOTER_DIGEST, DIGEST_SIZE);
			if (std::memcmp(abDigest, record.abRecordDigest, DIGEST_SIZE) == 0)
				return INTEGRITY_PRESENT;
			*ppszDamage = "its integrity record does not match its own digest";
		}
	}
	return INTEGRITY_MALFORMED;
}

// The record where the package's statement puts it: directly behind the stated payload, of
// the stated length, whatever lies behind it.
INTEGRITY_STATE ReadStatedRecord(CFile& file, ULONGLONG nPayloadOffset, const PAYLOAD_STATEMENT& statement,
	INTEGRITY_RECORD& record, LPCSTR* ppszDamage)
{
	const ULONGLONG nLength = statement.nRecordLength;
	const ULONGLONG nFileLength = file.GetLength();
	// Lengths no record has, or that no file could hold, can only be damage to the stub.
	const ULONGLONG nRoom = ~0ULL - nPayloadOffset;
	if (nLength < IntegrityRecordLength(0) || statement.nPayloadLength == 0 || nLength > nRoom ||
		statement.nPayloadLength > nRoom - nLength)
	{
		*ppszDamage = "its statement of its payload is impossible";
		return INTEGRITY_MALFORMED;
	}
	record.nEnd = nPayloadOffset + statement.nPayloadLength + nLength;
	BYTE abFooter[INTEGRITY_FOOTER_SIZE];
	if (record.nEnd > nFileLength || !ReadFileAt(file, record.nEnd - INTEGRITY_FOOTER_SIZE, abFooter, sizeof abFooter))
	{
		*ppszDamage = "it is cut short: it ends before its integrity record does";
		return INTEGRITY_MALFORMED;
	}
	if (std::memcmp(abFooter, INTEGRITY_MAGIC, INTEGRITY_MAGIC_LENGTH) != 0)
	{
		*ppszDamage = "its integrity record is not where the package says it is";
		return INTEGRITY_MALFORMED;
	}
	if (DecodeFixed64(abFooter + FOOTER_LENGTH) != nLength &&
		DecodeFixed32(abFooter + FOOTER_VERSION) == INTEGRITY_VERSION)
	{
		*ppszDamage = "its integrity record's length differs from the one the package states";
		return INTEGRITY_MALFORMED;
	}
	return CheckRecord(file, nPayloadOffset, abFooter, record, ppszDamage);
}

}  // namespace

void CDigest::Reset()
{
	XXH3_INITSTATE(State(m_abState));
	XXH3_128bits_reset(State(m_abState));
}

void CDigest::Update(const void* pData, std::size_t nCount)
{
	static const DIGEST_UPDATE pfnUpdate = ChooseDigestUpdate();
	pfnUpdate(State(m_abState), pData, nCount);
}

void CDigest::Finish(BYTE abDigest[DIGEST_SIZE]) const
{
	XXH128_canonical_t canonical;
	XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(State(m_abState)));
	std::memcpy(abDigest, canonical.digest, DIGEST_SIZE);
}

BOOL CPayloadDigest::Matches(const BYTE abExpected[DIGEST_SIZE]) const
{
	BYTE abDigest[DIGEST_SIZE];
	m_digest.Finish(abDigest);
	return m_nLeft == 0 && std::memcmp(abDigest, abExpected, DIGEST_SIZE) == 0;
}

void BeginEntryDigest(CDigest& digest, LPCSTR pchName, DWORD nNameLength, DWORD nSize)
{
	BYTE abField[4];
	digest.Reset();
	EncodeFixed32(abField, nNameLength);
	digest.Update(abField, sizeof abField);
	digest.Update(pchName, nNameLength);
	EncodeFixed32(abField, nSize);
	digest.Update(abField, sizeof abField);
}

void EncodeIntegrityFooterFields(BYTE* pFooter, DWORD nEntries)
{
	std::memcpy(pFooter, INTEGRITY_MAGIC, INTEGRITY_MAGIC_LENGTH);
	EncodeFixed32(pFooter + FOOTER_VERSION, INTEGRITY_VERSION);
	EncodeFixed32(pFooter + FOOTER_ENTRIES, nEntries);
	EncodeFixed64(pFooter + FOOTER_LENGTH, IntegrityRecordLength(nEntries));
}

BOOL FindCertificateTable(const BYTE* pHeaders, std::size_t nHeaders, ULONGLONG* pnOffset, ULONGLONG* pnSize)
{
	if (nHeaders < PE_HEADER_POINTER + 4 || pHeaders[0] != 'M' || pHeaders[1] != 'Z')
		return FALSE;
	const std::size_t nPe = DecodeFixed32(pHeaders + PE_HEADER_POINTER);
	const std::size_t nOptional = nPe + PE_OPTIONAL_HEADER;
	if (nPe > nHeaders || nHeaders - nPe < PE_OPTIONAL_HEADER + 2 || std::memcmp(pHeaders + nPe, "PE\0\0", 4) != 0)
		return FALSE;
	const WORD nMagic = DecodeFixed16(pHeaders + nOptional);
	if (nMagic != PE32_MAGIC && nMagic != PE32_PLUS_MAGIC)
		return FALSE;
	const std::size_t nDirectories = nMagic == PE32_MAGIC ? PE32_DIRECTORIES : PE32_PLUS_DIRECTORIES;
	const std::size_t nEntry = nDirectories + 8 * CERTIFICATE_DIRECTORY;
	if (DecodeFixed16(pHeaders + nPe + 20) < nEntry + 8 || nHeaders - nOptional < nEntry + 8 ||
		DecodeFixed32(pHeaders + nOptional + nDirectories - 4) <= CERTIFICATE_DIRECTORY)
		return FALSE;
	// Unlike the other directories, this one gives a file offset, not an address in memory.
	*pnOffset = DecodeFixed32(pHeaders + nOptional + nEntry);
	*pnSize = DecodeFixed32(pHeaders + nOptional + nEntry + 4);
	return *pnOffset != 0 && *pnSize != 0;
}

BOOL ReadCertificateTable(CFile& file, ULONGLONG* pnOffset, ULONGLONG* pnSize)
{
	BYTE abHeaders[PE_HEADERS_READ_SIZE];
	const ULONGLONG nLength = file.GetLength();
	const UINT nHeaders = nLength < sizeof abHeaders ? static_cast<UINT>(nLength) : sizeof abHeaders;
	return ReadFileAt(file, 0, abHeaders, nHeaders) && FindCertificateTable(abHeaders, nHeaders, pnOffset, pnSize);
}

BOOL CertificateTableEndsPayload(
	ULONGLONG nFileLength, ULONGLONG nPayloadOffset, ULONGLONG nTableOffset, ULONGLONG nTableSize)
{
	return nTableOffset >= nPayloadOffset && nTableOffset <= nFileLength && nTableSize == nFileLength - nTableOffset;
}

INTEGRITY_END IntegrityRecordEnd(ULONGLONG nFileLength, ULONGLONG nPayloadOffset, BOOL bCertificateTable,
	ULONGLONG nCertificateTableOffset, ULONGLONG nCertificateTableSize)
{
	INTEGRITY_END end;
	end.bBeforeCertificateTable = bCertificateTable &&
		CertificateTableEndsPayload(nFileLength, nPayloadOffset, nCertificateTableOffset, nCertificateTableSize);
	end.nEnd = end.bBeforeCertificateTable ? nCertificateTableOffset : nFileLength;
	return end;
}

INTEGRITY_STATE ReadIntegrityRecord(CFile& file, ULONGLONG nPayloadOffset, const PAYLOAD_STATEMENT& statement,
	const INTEGRITY_END& end, INTEGRITY_RECORD& record, LPCSTR* ppszDamage)
{
	if (statement.bStated && statement.nRecordLength != 0)
		return ReadStatedRecord(file, nPayloadOffset, statement, record, ppszDamage);
	if (statement.bStated)
	{
		// Without a record, the statement alone tells a cut, even one at an entry boundary.
		const ULONGLONG nFileLength = file.GetLength();
		if (nFileLength < nPayloadOffset || statement.nPayloadLength > nFileLength - nPayloadOffset)
		{
			*ppszDamage = "it is cut short: it ends before its payload does";
			return INTEGRITY_MALFORMED;
		}
		return INTEGRITY_ABSENT;
	}
	if (end.nEnd < nPayloadOffset || end.nEnd - nPayloadOffset < INTEGRITY_FOOTER_SIZE)
		return INTEGRITY_ABSENT;
	const ULONGLONG nRoom = end.nEnd - nPayloadOffset;
	UINT nMaxPadding = end.bBeforeCertificateTable ? CERTIFICATE_TABLE_MAX_PADDING : 0;
	if (nRoom - INTEGRITY_FOOTER_SIZE < nMaxPadding)
		nMaxPadding = static_cast<UINT>(nRoom - INTEGRITY_FOOTER_SIZE);
	BYTE abTail[INTEGRITY_FOOTER_SIZE + CERTIFICATE_TABLE_MAX_PADDING];
	const UINT nTail = INTEGRITY_FOOTER_SIZE + nMaxPadding;
	if (!ReadFileAt(file, end.nEnd - nTail, abTail, nTail))
		return INTEGRITY_ABSENT;
	UINT nPadding;
	const BYTE* pFooter = FindFooter(abTail, nTail, nMaxPadding, nPadding);
	if (pFooter == nullptr)
		return INTEGRITY_ABSENT;
	record.nEnd = end.nEnd - nPadding;
	return CheckRecord(file, nPayloadOffset, pFooter, record, ppszDamage);
}

CDigest& CEntryDigests::Begin(const CString& strName, DWORD nSize)
{
	++m_nNext;
	BeginEntryDigest(m_digest, strName, static_cast<DWORD>(strName.GetLength()), nSize);
	return m_digest;
}

BOOL CEntryDigests::End()
{
	BYTE abDigest[DIGEST_SIZE];
	m_digest.Finish(abDigest);
	return m_nNext != 0 && Matches(m_nNext - 1, abDigest);
}

BOOL CEntryDigests::Matches(DWORD nIndex, const BYTE abDigest[DIGEST_SIZE])
{
	const BYTE* pbStored = Stored(nIndex);
	return pbStored != nullptr && std::memcmp(abDigest, pbStored, DIGEST_SIZE) == 0;
}

const BYTE* CEntryDigests::Stored(DWORD nIndex)
{
	if (nIndex >= m_nEntries)
		return nullptr;
	if (nIndex < m_nWindowFirst || nIndex - m_nWindowFirst >= m_nWindowCount)
	{
		const DWORD nLeft = m_nEntries - nIndex;
		const UINT nCount = nLeft < ENTRY_DIGEST_WINDOW ? nLeft : ENTRY_DIGEST_WINDOW;
		const ULONGLONG nHere = m_file.GetPosition();
		BOOL bRead = ReadFileAt(
			m_file, m_nDigests + static_cast<ULONGLONG>(nIndex) * DIGEST_SIZE, m_abWindow, nCount * DIGEST_SIZE);
		m_file.Seek(static_cast<LONGLONG>(nHere), CFile::begin);
		m_nWindowFirst = nIndex;
		m_nWindowCount = bRead ? nCount : 0;
		if (!bRead)
			return nullptr;  // the file shrank since its record was checked
	}
	return m_abWindow + static_cast<std::size_t>(nIndex - m_nWindowFirst) * DIGEST_SIZE;
}
