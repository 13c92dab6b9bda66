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
	return __builtin_cpu_supports("avx2") ? DigestUpdateAvx2 : DigestUpdateBaseline;
}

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
	BYTE abChunk[4096];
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

INTEGRITY_END IntegrityRecordEnd(
	ULONGLONG nFileLength, ULONGLONG nPayloadOffset, BOOL bCertificateTable, ULONGLONG nCertificateTableOffset)
{
	INTEGRITY_END end;
	end.bBeforeCertificateTable =
		bCertificateTable && nCertificateTableOffset >= nPayloadOffset && nCertificateTableOffset <= nFileLength;
	end.nEnd = end.bBeforeCertificateTable ? nCertificateTableOffset : nFileLength;
	return end;
}

INTEGRITY_STATE ReadIntegrityRecord(
	CFile& file, ULONGLONG nPayloadOffset, const INTEGRITY_END& end, INTEGRITY_RECORD& record, LPCSTR* ppszDamage)
{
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
	record.nEntries = DecodeFixed32(pFooter + FOOTER_ENTRIES);
	const ULONGLONG nLength = DecodeFixed64(pFooter + FOOTER_LENGTH);
	if (DecodeFixed32(pFooter + FOOTER_VERSION) != INTEGRITY_VERSION)
		*ppszDamage = "its integrity record has an unknown version";
	else if (nLength != IntegrityRecordLength(record.nEntries))
		*ppszDamage = "its integrity record's length does not match its entry count";
	// The payload before the record holds at least its terminator.
	else if (nLength >= record.nEnd - nPayloadOffset)
		*ppszDamage = "its integrity record is longer than the package holds";
	else
	{
		record.nOffset = record.nEnd - nLength;
		CDigest digest;
		BYTE abDigest[DIGEST_SIZE];
		if (!DigestRecord(file, record.nOffset, nLength - DIGEST_SIZE, digest, record.abPayloadDigest))
			return INTEGRITY_ABSENT;  // the file shrank while being read
		digest.Finish(abDigest);
		if (std::memcmp(abDigest, pFooter + FOOTER_DIGEST, DIGEST_SIZE) == 0)
			return INTEGRITY_PRESENT;
		*ppszDamage = "its integrity record does not match its own digest";
	}
	return INTEGRITY_MALFORMED;
}

CDigest& CEntryDigests::Begin(const CString& strName, DWORD nSize)
{
	++m_nNext;
	BeginEntryDigest(m_digest, strName, static_cast<DWORD>(strName.GetLength()), nSize);
	return m_digest;
}

BOOL CEntryDigests::End()
{
	if (m_nNext == 0 || m_nNext > m_nEntries)
		return FALSE;
	BYTE abDigest[DIGEST_SIZE];
	m_digest.Finish(abDigest);
	return std::memcmp(abDigest, m_pDigests + static_cast<std::size_t>(m_nNext - 1) * DIGEST_SIZE, DIGEST_SIZE) == 0;
}
