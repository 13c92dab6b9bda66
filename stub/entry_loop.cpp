#include "entry_loop.h"

#include "platform/platform.h"
#include "stub/name_rule.h"

namespace {

// Where damage lies when the data ends before the entry's name is known: behind the last
// entry read, by its name, or at the start of the payload.
CString DamageInName(const CString* pstrPrevious)
{
	CString strReason = "the data ends inside an entry name";
	if (pstrPrevious == nullptr)
		return strReason + ", at the start of the payload";
	return strReason + ", after entry " + QuoteName(*pstrPrevious);
}

// Makes an 8-bit name the system's text where the system decodes such names (see
// SysDecodeNarrowName). FALSE when its bytes are no text there. A name too long for any path
// stays as it came, cut, for the name rule to refuse.
BOOL DecodeNarrowName(CString& strName)
{
	std::size_t nLength = static_cast<std::size_t>(strName.GetLength());
	if (!SYS_NARROW_NAMES_DECODED || nLength > static_cast<std::size_t>(MAX_PATH_BYTES))
		return TRUE;
	CString strText;
	char* pchText = strText.GetBufferSetLength(static_cast<int>(SYS_DECODED_BYTES_PER_BYTE * nLength));
	std::size_t nText = 0;
	if (SysDecodeNarrowName(strName, nLength, pchText, &nText) != 0)
		return FALSE;
	strName = CString(pchText, static_cast<int>(nText));
	return TRUE;
}

}  // namespace

PAYLOAD_END ReadEntries(CArchive& ar, CEntrySink& sink, CProblemLog& log, CEntryDigests* pDigests)
{
	// Names are read into the two strings in turn, so that the last entry's name stays at
	// hand while the next one is read.
	CString astrNames[2];
	CContentBuffer skipped;  // for the contents of names skipped here
	UINT nSlot = 0;
	const CString* pstrPrevious = nullptr;  // the last entry's name
	const CString* pstrCurrent = nullptr;   // the name of the entry being read, once known
	LPCSTR pszDamage = nullptr;             // what the data would end inside, once the name is known
	try
	{
		// A clean end: not a single byte left where the next name would begin.
		while (!ar.IsAtEnd())
		{
			if (SysInterruption() != 0)
				return PAYLOAD_INTERRUPTED;
			CString& strName = astrNames[nSlot];
			nSlot ^= 1;
			pstrCurrent = nullptr;
			// A name too long for any path comes cut, and the name rule refuses it.
			ar.ReadString(strName, MAX_PATH_BYTES);
			// The name's text as a C string: a name whose first character is NUL ends the
			// payload like the empty name.
			if (static_cast<LPCSTR>(strName)[0] == '\0')
				return PAYLOAD_TERMINATED;
			pstrCurrent = &strName;
			pszDamage = "the data ends inside the size field";
			BOOL bWide = ar.LastStringWasWide();
			DWORD nSize;
			ar >> nSize;
			pszDamage = "the data ends inside the content";
			const DWORD nPassed = pDigests != nullptr ? pDigests->Passed() : 0;
			BOOL bComplete;
			if (bWide || DecodeNarrowName(strName))
				bComplete = sink.TakeEntry(strName, nSize, ar);
			else
			{
				log.Report(&strName, "skipped", "its bytes are no text in this system's code page");
				sink.PassEntry();
				bComplete = TransferContent(ar, nSize, nullptr, skipped);
			}
			if (pDigests != nullptr && pDigests->Passed() == nPassed)
				pDigests->Skip();
			if (!bComplete)
			{
				if (SysInterruption() != 0)
					return PAYLOAD_INTERRUPTED;
				log.Report(&strName, "payload damaged", pszDamage);
				return PAYLOAD_DAMAGED;
			}
			pstrPrevious = &strName;
		}
		return PAYLOAD_ENDED;
	}
	catch (CArchiveException* e)
	{
		e->Delete();
		if (pstrCurrent != nullptr)
			log.Report(pstrCurrent, "payload damaged", pszDamage);
		else
			log.Report(nullptr, "payload damaged", DamageInName(pstrPrevious));
		return PAYLOAD_DAMAGED;
	}
	catch (CFileException* e)
	{
		log.ReportException(nullptr, "cannot read the payload", *e);
		e->Delete();
		return PAYLOAD_READ_FAILED;
	}
	catch (CMemoryException* e)
	{
		log.ReportException(pstrCurrent, "cannot extract", *e);
		e->Delete();
		return PAYLOAD_NO_MEMORY;
	}
}

BYTE* CContentBuffer::GetData(UINT nSize)
{
	if (nSize <= m_nSize)
		return m_pbData;
	// Doubling, so that contents of growing sizes cost few allocations.
	UINT nNewSize = m_nSize > CONTENT_CHUNK_SIZE / 2 ? CONTENT_CHUNK_SIZE : 2 * m_nSize;
	if (nNewSize < nSize)
		nNewSize = nSize;
	BYTE* pbNew = static_cast<BYTE*>(AfxAllocMemory(nNewSize));
	AfxFreeMemory(m_pbData);
	m_pbData = pbNew;
	m_nSize = nNewSize;
	return m_pbData;
}

BOOL TransferContent(CArchive& ar, DWORD nSize, CContentOutput* pOutput, CContentBuffer& buffer, CDigest* pDigest)
{
	const BYTE* pbBuffered = ar.TakeBuffered(nSize);
	if (pbBuffered != nullptr)
	{
		if (pOutput != nullptr)
			pOutput->Write(pbBuffered, nSize);
		if (pDigest != nullptr)
			pDigest->Update(pbBuffered, nSize);
		return TRUE;
	}
	UINT nPiece = nSize < CONTENT_CHUNK_SIZE ? nSize : CONTENT_CHUNK_SIZE;
	if (nSize > nPiece && !ar.IsAvailable(nSize))
		return FALSE;
	BYTE* pbPiece = buffer.GetData(nPiece);
	DWORD nLeft = nSize;
	do
	{
		if (SysInterruption() != 0)
			return FALSE;
		UINT nCount = nLeft < nPiece ? nLeft : nPiece;
		if (ar.Read(pbPiece, nCount) < nCount)
			return FALSE;
		if (pOutput != nullptr)
			pOutput->Write(pbPiece, nCount);
		if (pDigest != nullptr)
			pDigest->Update(pbPiece, nCount);
		nLeft -= nCount;
	} while (nLeft > 0);
	return TRUE;
}
