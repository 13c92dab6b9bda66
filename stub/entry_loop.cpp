#include "entry_loop.h"

#include "platform/platform.h"
#include "stub/name_rule.h"
#include "stub/output_file.h"

PAYLOAD_END ReadEntries(CArchive& ar, CEntrySink& sink, CProblemLog& log)
{
	CString strName;
	LPCSTR pszDamage = nullptr;
	const CString* pstrDamaged = nullptr;  // the entry the damage lies in, once its name is known
	try
	{
		// A clean end: not a single byte left where the next name would begin.
		while (!ar.IsAtEnd())
		{
			if (SysInterruption() != 0)
				return PAYLOAD_INTERRUPTED;
			pszDamage = "the data ends inside an entry name";
			ar >> strName;
			// The name's text as a C string: a name whose first character is NUL ends the
			// payload like the empty name.
			if (static_cast<LPCSTR>(strName)[0] == '\0')
				return PAYLOAD_TERMINATED;
			pszDamage = "the data ends inside the size field";
			pstrDamaged = &strName;
			DWORD nSize;
			ar >> nSize;
			if (!sink.TakeEntry(strName, nSize, ar))
			{
				if (SysInterruption() != 0)
					return PAYLOAD_INTERRUPTED;
				log.Report(&strName, "payload damaged", "the data ends inside the content");
				return PAYLOAD_DAMAGED;
			}
		}
		return PAYLOAD_ENDED;
	}
	catch (CArchiveException* e)
	{
		e->Delete();
		log.Report(pstrDamaged, "payload damaged", pszDamage);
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
		log.ReportException(&strName, "cannot extract", *e);
		e->Delete();
		return PAYLOAD_NO_MEMORY;
	}
}

BOOL TransferContent(CArchive& ar, DWORD nSize, COutputFile* pOutput)
{
	UINT nPiece = nSize < CONTENT_CHUNK_SIZE ? nSize : CONTENT_CHUNK_SIZE;
	if (nSize > nPiece && !ar.IsAvailable(nSize))
		return FALSE;
	CHeapBlock piece(nPiece);
	DWORD nLeft = nSize;
	do
	{
		if (SysInterruption() != 0)
			return FALSE;
		UINT nCount = nLeft < nPiece ? nLeft : nPiece;
		if (ar.Read(piece.GetData(), nCount) < nCount)
			return FALSE;
		if (pOutput != nullptr)
			pOutput->Write(piece.GetData(), nCount);
		nLeft -= nCount;
	} while (nLeft > 0);
	return TRUE;
}

BOOL CFolderWriter::TakeEntry(const CString& strName, DWORD nSize, CArchive& ar)
{
	LPCSTR pszRefusal = CheckEntryName(strName, strName.GetLength(), m_strOwnFileName);
	if (pszRefusal != nullptr)
	{
		m_log.Report(&strName, "skipped", pszRefusal);
		return TransferContent(ar, nSize, nullptr);
	}
	COutputFile output(m_hFolder, strName);
	if (!TransferContent(ar, nSize, &output))
		return FALSE;  // the output's destructor removes what was made
	int nError = output.Commit();
	if (nError != 0)
		m_log.ReportSystemError(&strName, "cannot write", nError);
	return TRUE;
}
