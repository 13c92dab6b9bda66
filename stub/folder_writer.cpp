#include "folder_writer.h"

#include "stub/name_rule.h"
#include "stub/origin_mark.h"
#include "stub/output_file.h"

BOOL CFolderWriter::TakeEntry(const CString& strName, DWORD nSize, CArchive& ar)
{
	CDigest* pDigest = m_pDigests != nullptr ? &m_pDigests->Begin(strName, nSize) : nullptr;
	LPCSTR pszRefusal = CheckEntryName(strName, strName.GetLength(), m_strOwnFileName, m_eNames);
	if (pszRefusal != nullptr)
	{
		m_log.Report(&strName, "skipped", pszRefusal);
		return TransferContent(ar, nSize, nullptr, m_content);
	}
	COutputFile output(m_hFolder, strName);
	if (!TransferContent(ar, nSize, &output, m_content, pDigest))
		return FALSE;  // the output's destructor removes what was made
	if (pDigest != nullptr && !m_pDigests->End())
	{
		m_log.Report(&strName, "damaged, not written", ENTRY_DIGEST_MISMATCH);
		return TRUE;  // likewise
	}
	int nError = output.Commit();
	if (output.NamesAnotherFile())
		m_log.Report(&strName, "skipped", "names another file by its short name");
	else if (nError != 0)
		m_log.ReportSystemError(&strName, "cannot write", nError);
	else if (!m_strOriginMark.IsEmpty())
	{
		nError = WriteOriginMark(m_hFolder, strName, m_strOriginMark);
		if (nError != 0)
			m_log.ReportSystemError(&strName, "cannot mark as downloaded", nError);
	}
	return TRUE;
}
