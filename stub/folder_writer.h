// CFolderWriter: the entry loop's sink that makes files, for the stub and selfpack extract.
#pragma once

#include "archive/integrity.h"
#include "platform/platform.h"
#include "stub/entry_loop.h"
#include "stub/name_rule.h"
#include "stub/problem_log.h"

// The sink that writes every entry with a name the name rule allows into a folder, and
// reports and skips the others. Given the entries' digests, it checks each entry against its
// digest as it writes it, and reports and removes an entry that does not match. Each file
// written gets the mark of origin strOriginMark, unless it is empty (see stub/origin_mark.h).
class CFolderWriter : public CEntrySink
{
public:
	// hFolder stays open while the writer is used. eNames: the rules the names are written by
	// (GetNameSystemHere).
	CFolderWriter(SysFolder hFolder, const CString& strOwnFileName, NAME_SYSTEM eNames, CProblemLog& log,
		CEntryDigests* pDigests = nullptr, const CString& strOriginMark = CString())
		: m_hFolder(hFolder), m_strOwnFileName(strOwnFileName), m_eNames(eNames), m_log(log), m_pDigests(pDigests),
		  m_strOriginMark(strOriginMark)
	{
	}

	BOOL TakeEntry(const CString& strName, DWORD nSize, CArchive& ar) override;

private:
	SysFolder m_hFolder;
	CString m_strOwnFileName;
	NAME_SYSTEM m_eNames;
	CContentBuffer m_content;
	CProblemLog& m_log;
	CEntryDigests* m_pDigests;
	CString m_strOriginMark;
};
