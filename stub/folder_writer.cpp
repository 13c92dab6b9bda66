#include "folder_writer.h"

#include "stub/name_rule.h"
#include "stub/origin_mark.h"
#include "stub/output_file.h"
#include "stub/writer_calls.h"

#include <cstring>

namespace {

// How many files may be held at once under the limit of open files, which is raised first as
// far as the system lets it.
int HeldFilesFitting(int nMost, std::size_t nSpare)
{
	const std::size_t nLimit = SysRaiseOpenFileLimit();
	const std::size_t nFitting = nLimit > nSpare ? nLimit - nSpare : 1;
	return nFitting < static_cast<std::size_t>(nMost) ? static_cast<int>(nFitting) : nMost;
}

}  // namespace

CFolderWriter::CFolderWriter(SysFolder hFolder, const CString& strOwnFileName, NAME_SYSTEM eNames, CProblemLog& log,
	CEntryDigests* pDigests, const CString& strOriginMark)
	: m_hFolder(hFolder), m_strOwnFileName(strOwnFileName), m_eNames(eNames), m_log(log), m_pDigests(pDigests),
	  m_strOriginMark(strOriginMark), m_names(hFolder), m_apHeld(),
	  m_nMaxHeld(HeldFilesFitting(MAX_HELD_FILES, SPARE_DESCRIPTORS)), m_nHeld(0), m_nHeldBytes(0)
{
}

BOOL CFolderWriter::TakeEntry(const CString& strName, DWORD nSize, CArchive& ar)
{
	CDigest* pDigest = m_pDigests != nullptr ? &m_pDigests->Begin(strName, nSize) : nullptr;
	const CString strRefusal = DescribeNameRefusal(strName, strName.GetLength(), m_strOwnFileName, m_eNames);
	if (!strRefusal.IsEmpty())
	{
		m_log.Report(&strName, "skipped", strRefusal);
		return TransferContent(ar, nSize, nullptr, m_content);
	}
	// The folders of a path are not written yet: such an entry reaches nothing.
	if (std::strchr(strName, '/') != nullptr)
	{
		m_log.Report(&strName, "skipped", "this run writes no folders");
		return TransferContent(ar, nSize, nullptr, m_content);
	}
	COutputFile output(m_hFolder, strName, &m_written, &m_names, &m_check);
	if (!TransferContent(ar, nSize, &output, m_content, pDigest))
		return FALSE;  // the output's destructor removes what was made
	if (pDigest != nullptr && !m_pDigests->End())
	{
		m_log.Report(&strName, "damaged, not written", ENTRY_DIGEST_MISMATCH);
		return TRUE;  // likewise
	}
	int nError = output.Complete();
	if (nError == 0 && output.IsHeld())
	{
		// Its write-back runs while the next entries are written, so that the sync before the
		// renames waits for little.
		SysStartFlushToDisk(output.GetFile());
		// Held from its making on, so that a memory failure in the take-over leaks nothing.
		m_apHeld[m_nHeld] = new COutputFile(m_hFolder, strName, &m_written, &m_names);
		m_apHeld[m_nHeld++]->TakeOver(output);
		m_nHeldBytes += nSize;
		if (m_nHeld == m_nMaxHeld || m_nHeldBytes >= MAX_HELD_BYTES)
			ReplaceHeld();
		return TRUE;
	}
	ReportOutcome(output, nError);
	return TRUE;
}

CFolderWriter::~CFolderWriter()
{
	for (int n = 0; n < m_nHeld; ++n)
		delete m_apHeld[n];
}

void CFolderWriter::Finish()
{
	if (SysInterruption() != 0)
		return;
	ReplaceHeld();
	// What an earlier run that was killed left of its own (here the run writes; the folder
	// is listed again, as the run's files are in it now).
	RemoveProvenLeftoversIn(m_hFolder, MAX_LEFTOVER_BYTES);
}

void CFolderWriter::ReplaceHeld()
{
	SysFile ahFiles[MAX_HELD_FILES];
	for (int n = 0; n < m_nHeld; ++n)
		ahFiles[n] = m_apHeld[n]->GetFile();
	const int nSyncError = g_writerCalls.pfnFlushFilesToDisk(ahFiles, static_cast<std::size_t>(m_nHeld));
	// In the order of the entries, so that of two of one name the later one stays. Each is
	// taken over first: a memory failure while one is reported leaves the rest to be removed.
	for (int n = 0; n < m_nHeld; ++n)
	{
		COutputFile output(m_hFolder, "");
		output.TakeOver(*m_apHeld[n]);
		delete m_apHeld[n];
		m_apHeld[n] = nullptr;
		// After a request to stop nothing more replaces a user's file: the rest is discarded
		// and their old files stay.
		if (SysInterruption() == 0)
			ReportOutcome(output, nSyncError != 0 ? nSyncError : output.Replace());
	}
	m_nHeld = 0;
	m_nHeldBytes = 0;
}

namespace {

// Whether the file system would keep the file under its name cut short: then the name is
// longer than it takes.
BOOL IsCutShort(const CString& strKept, const CString& strName)
{
	return strKept.GetLength() < strName.GetLength() &&
		std::memcmp(strKept, strName, static_cast<std::size_t>(strKept.GetLength())) == 0;
}

}  // namespace

BOOL ReportLeftAlone(CProblemLog& log, const COutputFile& output, int nError, const CString& strSkipped)
{
	const CString& strName = output.GetName();
	if (output.NamesAnotherFile() && output.ByShortName())
		log.Report(&strName, strSkipped, "names another file by its short name");
	else if (output.NamesAnotherFile() && !output.GetStoredName().IsEmpty())
		log.Report(&strName, strSkipped,
			"the folder holds a file under a name the file system takes for this one: " +
				QuoteName(output.GetStoredName()));
	else if (output.NamesAnotherFile() && output.FindsNoFile())
		log.Report(&strName, "not written", "the file system says the name is taken, but finds no file under it");
	else if (output.NamesAnotherFile())
		log.Report(
			&strName, strSkipped, "the file system finds a file under this name, but the folder does not list it");
	else if ((output.KeptUnderAnotherName() && IsCutShort(output.GetStoredName(), strName)) ||
		SysErrorIsNameTooLong(nError))
		log.Report(&strName, strSkipped, NAME_TOO_LONG_FOR_FOLDER);
	else if (output.KeptUnderAnotherName())
		log.Report(&strName, strSkipped,
			"the file system would keep it under another name: " + QuoteName(output.GetStoredName()));
	else if (output.GetListingError() != 0)
		log.ReportSystemError(&strName, strSkipped + ": cannot list the folder", output.GetListingError());
	else if (output.ReachesWrittenFile() != nullptr)
		log.Report(&strName, strSkipped,
			"the file system takes this name for that of the entry " + QuoteName(*output.ReachesWrittenFile()) +
				", written already");
	else
		return FALSE;
	return TRUE;
}

void CFolderWriter::ReportOutcome(COutputFile& output, int nError)
{
	const CString& strName = output.GetName();
	if (ReportLeftAlone(m_log, output, nError, "skipped"))
		return;
	if (nError != 0)
		m_log.ReportSystemError(&strName, "cannot write", nError);
	else if (output.WasSwapped())
		m_log.Report(&strName, "not written", "another file was put under its temporary file's name");
	else
	{
		m_written.Add(output.GetIdentity(), strName);
		m_names.Add(strName);
		if (m_strOriginMark.IsEmpty())
			return;
		nError = WriteOriginMark(m_hFolder, strName, m_strOriginMark);
		if (nError != 0)
			m_log.ReportSystemError(&strName, "cannot mark as downloaded", nError);
	}
}
