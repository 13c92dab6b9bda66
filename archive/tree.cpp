#include "tree.h"

#include "archive/endian.h"

#include <cstring>

namespace {

// The footer's fields, by their offsets.
const UINT FOOTER_VERSION = TREE_MAGIC_LENGTH;
const UINT FOOTER_ENTRIES = FOOTER_VERSION + 4;
const UINT FOOTER_LENGTH = FOOTER_ENTRIES + 4;
const UINT FOOTER_DIGEST = FOOTER_LENGTH + 8;

const BYTE NO_RECORD_DIGEST[DIGEST_SIZE] = {};

}  // namespace

ENTRY_ATTRIBUTES NoEntryAttributes()
{
	ENTRY_ATTRIBUTES attributes;
	attributes.nSeconds = 0;
	attributes.nNanoseconds = TREE_NO_TIME;
	attributes.nMode = TREE_NO_MODE;
	return attributes;
}

void EncodeEntryAttributes(BYTE abField[TREE_ATTRIBUTES_SIZE], const ENTRY_ATTRIBUTES& attributes)
{
	EncodeFixed64(abField, static_cast<ULONGLONG>(attributes.nSeconds));
	EncodeFixed32(abField + 8, attributes.HasTime() ? attributes.nNanoseconds : TREE_NO_TIME);
	EncodeFixed32(abField + 12, attributes.HasMode() ? attributes.nMode & TREE_MODE_BITS : TREE_NO_MODE);
}

ENTRY_ATTRIBUTES DecodeEntryAttributes(const BYTE abField[TREE_ATTRIBUTES_SIZE])
{
	ENTRY_ATTRIBUTES attributes;
	attributes.nSeconds = static_cast<LONGLONG>(DecodeFixed64(abField));
	attributes.nNanoseconds = DecodeFixed32(abField + 8);
	if (!attributes.HasTime())
	{
		attributes.nSeconds = 0;
		attributes.nNanoseconds = TREE_NO_TIME;
	}
	const DWORD nMode = DecodeFixed32(abField + 12);
	attributes.nMode = nMode == TREE_NO_MODE ? TREE_NO_MODE : nMode & TREE_MODE_BITS;
	return attributes;
}

CTreePartWriter::CTreePartWriter(const BYTE* pRecordDigest) : m_nEntries(0)
{
	m_digest.Update(pRecordDigest != nullptr ? pRecordDigest : NO_RECORD_DIGEST, DIGEST_SIZE);
}

void CTreePartWriter::Add(const ENTRY_ATTRIBUTES& attributes, BYTE abField[TREE_ATTRIBUTES_SIZE])
{
	EncodeEntryAttributes(abField, attributes);
	m_digest.Update(abField, TREE_ATTRIBUTES_SIZE);
	++m_nEntries;
}

void CTreePartWriter::Finish(BYTE abFooter[TREE_FOOTER_SIZE])
{
	std::memcpy(abFooter, TREE_MAGIC, TREE_MAGIC_LENGTH);
	EncodeFixed32(abFooter + FOOTER_VERSION, TREE_VERSION);
	EncodeFixed32(abFooter + FOOTER_ENTRIES, m_nEntries);
	EncodeFixed64(abFooter + FOOTER_LENGTH, TreePartLength(m_nEntries));
	m_digest.Update(abFooter, FOOTER_DIGEST);
	m_digest.Finish(abFooter + FOOTER_DIGEST);
}

INTEGRITY_STATE ReadTreePart(
	CFile& file, ULONGLONG nOffset, ULONGLONG nLength, const BYTE* pRecordDigest, TREE_PART& tree, LPCSTR* ppszDamage)
{
	BYTE abFooter[TREE_FOOTER_SIZE];
	const ULONGLONG nFileLength = file.GetLength();
	if (nLength < TREE_FOOTER_SIZE || nOffset > nFileLength || nLength > nFileLength - nOffset ||
		!ReadFileAt(file, nOffset + nLength - TREE_FOOTER_SIZE, abFooter, sizeof abFooter))
	{
		*ppszDamage = "it is cut short: it ends before its tree part does";
		return INTEGRITY_MALFORMED;
	}
	tree.nOffset = nOffset;
	tree.nEntries = DecodeFixed32(abFooter + FOOTER_ENTRIES);
	if (std::memcmp(abFooter, TREE_MAGIC, TREE_MAGIC_LENGTH) != 0)
		*ppszDamage = "its tree part is not where the package says it is";
	else if (DecodeFixed32(abFooter + FOOTER_VERSION) != TREE_VERSION)
		*ppszDamage = "its tree part has an unknown version";
	else if (DecodeFixed64(abFooter + FOOTER_LENGTH) != nLength || TreePartLength(tree.nEntries) != nLength)
		*ppszDamage = "its tree part's length does not match its entry count";
	else
	{
		CDigest digest;
		digest.Update(pRecordDigest != nullptr ? pRecordDigest : NO_RECORD_DIGEST, DIGEST_SIZE);
		file.Seek(static_cast<LONGLONG>(nOffset), CFile::begin);
		BYTE abChunk[64 * 1024];
		for (ULONGLONG nLeft = nLength - TREE_FOOTER_SIZE; nLeft > 0;)
		{
			const UINT nRead = file.Read(abChunk, nLeft < sizeof abChunk ? static_cast<UINT>(nLeft) : sizeof abChunk);
			if (nRead == 0)
			{
				*ppszDamage = "it is cut short: it ends before its tree part does";  // it shrank meanwhile
				return INTEGRITY_MALFORMED;
			}
			digest.Update(abChunk, nRead);
			nLeft -= nRead;
		}
		digest.Update(abFooter, FOOTER_DIGEST);
		BYTE abDigest[DIGEST_SIZE];
		digest.Finish(abDigest);
		if (std::memcmp(abDigest, abFooter + FOOTER_DIGEST, DIGEST_SIZE) == 0)
			return INTEGRITY_PRESENT;
		*ppszDamage = "its tree part does not match its digest";
	}
	return INTEGRITY_MALFORMED;
}

INTEGRITY_STATE ReadStatedTreePart(CFile& file, ULONGLONG nPayloadOffset, const PAYLOAD_STATEMENT& statement,
	const BYTE* pRecordDigest, TREE_PART& tree, LPCSTR* ppszDamage)
{
	if (statement.nTreeLength == 0)
		return INTEGRITY_ABSENT;
	// Lengths no file holds leave the part beyond the file's end, which is a cut.
	const ULONGLONG nNowhere = ~0ULL;
	ULONGLONG nOffset = nPayloadOffset + statement.nPayloadLength;
	if (nOffset < nPayloadOffset)
		nOffset = nNowhere;
	nOffset = nOffset + statement.nRecordLength < nOffset ? nNowhere : nOffset + statement.nRecordLength;
	return ReadTreePart(file, nOffset, statement.nTreeLength, pRecordDigest, tree, ppszDamage);
}

CEntryAttributes::CEntryAttributes(CFile& file, const TREE_PART* pTree)
	: m_file(file), m_nOffset(pTree != nullptr ? pTree->nOffset : 0),
	  m_nEntries(pTree != nullptr ? pTree->nEntries : 0), m_nWindowFirst(0), m_nWindowCount(0)
{
}

ENTRY_ATTRIBUTES CEntryAttributes::Get(DWORD nIndex)
{
	if (nIndex >= m_nEntries)
		return NoEntryAttributes();
	if (nIndex < m_nWindowFirst || nIndex - m_nWindowFirst >= m_nWindowCount)
	{
		const DWORD nLeft = m_nEntries - nIndex;
		const UINT nCount = nLeft < ENTRY_ATTRIBUTES_WINDOW ? nLeft : ENTRY_ATTRIBUTES_WINDOW;
		const ULONGLONG nHere = m_file.GetPosition();
		const BOOL bRead = ReadFileAt(m_file, m_nOffset + static_cast<ULONGLONG>(nIndex) * TREE_ATTRIBUTES_SIZE,
			m_abWindow, nCount * TREE_ATTRIBUTES_SIZE);
		m_file.Seek(static_cast<LONGLONG>(nHere), CFile::begin);
		m_nWindowFirst = nIndex;
		m_nWindowCount = bRead ? nCount : 0;
		if (!bRead)
			return NoEntryAttributes();  // the file shrank since its part was checked
	}
	return DecodeEntryAttributes(m_abWindow + static_cast<std::size_t>(nIndex - m_nWindowFirst) * TREE_ATTRIBUTES_SIZE);
}
