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

// One folder of the tree the writer walks, held open while it is on the current path or holds
// a file held.
struct TREE_FOLDER : public CObject
{
	TREE_FOLDER(const CString& strFolderPath, BOOL bMadeHere, CWrittenFilesRoom& writtenRoom)
		: hFolder(SYS_NO_FILE), bOwned(FALSE), bMade(bMadeHere), bKept(!bMadeHere), bWrote(FALSE), nHeld(0),
		  strPath(strFolderPath), names(SYS_NO_FILE), written(&writtenRoom), attributes(NoEntryAttributes())
	{
	}
	~TREE_FOLDER() override
	{
		if (bOwned)
			SysCloseFolder(hFolder);
	}
	TREE_FOLDER(const TREE_FOLDER&) = delete;
	TREE_FOLDER& operator=(const TREE_FOLDER&) = delete;

	void Hold(SysFolder hHeld, BOOL bOwn)
	{
		hFolder = hHeld;
		bOwned = bOwn;
		names.SetFolder(hHeld);
	}
	// Its name in its parent.
	CString Component() const
	{
		LPCSTR pszPath = strPath;
		int nStart = strPath.GetLength() - 1;
		while (nStart > 0 && pszPath[nStart - 1] != '/')
			--nStart;
		return CString(pszPath + nStart, strPath.GetLength() - 1 - nStart);
	}

	SysFolder hFolder;
	BOOL bOwned;      // the writer's own handle, not the folder it was given
	BOOL bMade;       // made by this run
	BOOL bKept;       // holds an entry written, a folder entry's folder, or what was there before
	BOOL bWrote;      // the run wrote a file in it
	int nHeld;        // files held to replace others in it
	CString strPath;  // in the package: empty for the folder given, else ending with '/'
	// What the run knows of the folder while it holds it: the names it lists, the files the run
	// wrote in it. Gone with the folder, so that they grow with no more than a folder's entries.
	CFolderNames names;
	CWrittenFiles written;
	ENTRY_ATTRIBUTES attributes;  // its folder entry's
};

CFolderWriter::CFolderWriter(SysFolder hFolder, const CString& strOwnFileName, NAME_SYSTEM eNames, CProblemLog& log,
	CEntryDigests* pDigests, const CString& strOriginMark, CEntryAttributes* pAttributes)
	: m_hFolder(hFolder), m_strOwnFileName(strOwnFileName), m_eNames(eNames), m_log(log), m_pDigests(pDigests),
	  m_strOriginMark(strOriginMark), m_pAttributes(pAttributes), m_nEntry(0), m_bKeepTaken(FALSE), m_bKeptLast(FALSE),
	  m_leftovers({MAX_LEFTOVER_BYTES, LEFTOVER_NAMES}), m_apPath(), m_nDepth(0), m_apLeft(), m_nLeft(0), m_apHeld(),
	  m_apHeldIn(), m_nMaxHeld(HeldFilesFitting(MAX_HELD_FILES, SPARE_DESCRIPTORS)), m_nHeld(0), m_nHeldBytes(0)
{
	m_apPath[0] = new TREE_FOLDER(CString(), FALSE, m_writtenRoom);
	m_apPath[0]->Hold(hFolder, FALSE);
	m_nDepth = 1;
}

BOOL CFolderWriter::TakeEntry(const CString& strName, DWORD nSize, CArchive& ar)
{
	const DWORD nIndex = m_nEntry++;
	m_leftovers.nNames += LEFTOVER_NAMES_PER_ENTRY;
	m_bKeptLast = FALSE;
	CDigest* pDigest = m_pDigests != nullptr ? &m_pDigests->Begin(strName, nSize) : nullptr;
	const CString strRefusal = DescribeNameRefusal(strName, strName.GetLength(), m_strOwnFileName, m_eNames);
	if (!strRefusal.IsEmpty())
	{
		m_log.Report(&strName, "skipped", strRefusal);
		return TransferContent(ar, nSize, nullptr, m_content);
	}
	LPCSTR pszName = strName;
	int nFolderLength = strName.GetLength();
	while (nFolderLength > 0 && pszName[nFolderLength - 1] != '/')
		--nFolderLength;
	const BOOL bFolderEntry = nFolderLength == strName.GetLength();
	LPCSTR pszSizeRefusal = CheckEntrySize(strName, nSize);
	if (pszSizeRefusal != nullptr)
	{
		m_log.Report(&strName, "skipped", pszSizeRefusal);
		return TransferContent(ar, nSize, nullptr, m_content);
	}
	if (bFolderEntry && pDigest != nullptr && !m_pDigests->End())
	{
		m_log.Report(&strName, "damaged, not written", ENTRY_DIGEST_MISMATCH);
		return TRUE;
	}
	TREE_FOLDER* pFolder = EnterFolder(strName, nFolderLength);
	if (pFolder == nullptr)
		return TransferContent(ar, nSize, nullptr, m_content);
	const ENTRY_ATTRIBUTES attributes = m_pAttributes != nullptr ? m_pAttributes->Get(nIndex) : NoEntryAttributes();
	if (bFolderEntry)
	{
		pFolder->attributes = attributes;
		pFolder->bKept = TRUE;
		return TRUE;
	}
	SysFileIdentity taken;
	if (m_bKeepTaken && SysGetFileIdentityIn(pFolder->hFolder, pszName + nFolderLength, &taken) == 0)
	{
		m_bKeptLast = TRUE;
		return TransferContent(ar, nSize, nullptr, m_content);
	}
	pFolder->bWrote = TRUE;
	COutputFile output(pFolder->hFolder, pszName + nFolderLength, &pFolder->written, &pFolder->names, &m_check);
	output.SetAttributes(attributes);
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
		m_apHeld[m_nHeld] = new COutputFile(pFolder->hFolder, "", &pFolder->written, &pFolder->names);
		m_apHeldIn[m_nHeld] = pFolder;
		++pFolder->nHeld;
		m_apHeld[m_nHeld++]->TakeOver(output);
		m_nHeldBytes += nSize;
		if (OpenDescriptors() >= m_nMaxHeld || m_nHeldBytes >= MAX_HELD_BYTES)
			ReplaceHeld();
		return TRUE;
	}
	ReportOutcome(output, *pFolder, nError);
	return TRUE;
}

TREE_FOLDER* CFolderWriter::EnterFolder(const CString& strName, int nLength)
{
	// Up to the deepest folder held on the entry's path.
	while (m_nDepth > 1)
	{
		const CString& strHeld = m_apPath[m_nDepth - 1]->strPath;
		if (strHeld.GetLength() <= nLength &&
			std::memcmp(strHeld, strName, static_cast<std::size_t>(strHeld.GetLength())) == 0)
			break;
		LeaveFolder(TRUE);
	}
	if (!m_strBlocked.IsEmpty() && m_strBlocked.GetLength() <= nLength &&
		std::memcmp(m_strBlocked, strName, static_cast<std::size_t>(m_strBlocked.GetLength())) == 0)
	{
		m_log.Report(&strName, "skipped", m_strBlockedReason);
		return nullptr;
	}
	LPCSTR pszName = strName;
	for (int nStart = m_apPath[m_nDepth - 1]->strPath.GetLength(); nStart < nLength;)
	{
		int nEnd = nStart;
		while (pszName[nEnd] != '/')
			++nEnd;
		if (!EnterComponent(strName, nStart, nEnd - nStart))
		{
			m_log.Report(&strName, "skipped", m_strBlockedReason);
			return nullptr;
		}
		nStart = nEnd + 1;
	}
	return m_apPath[m_nDepth - 1];
}

BOOL CFolderWriter::EnterComponent(const CString& strName, int nStart, int nLength)
{
	// Each folder held takes a descriptor beside the files held.
	if (m_nHeld > 0 && OpenDescriptors() + 1 >= m_nMaxHeld)
		ReplaceHeld();
	TREE_FOLDER* pParent = m_apPath[m_nDepth - 1];
	const CString strComponent(static_cast<LPCSTR>(strName) + nStart, nLength);
	const CString strFolder(strName, nStart + nLength);
	TREE_FOLDER* pFolder = new TREE_FOLDER(strFolder + "/", TRUE, m_writtenRoom);
	SysFolder hFolder = SYS_NO_FILE;
	int nError = SysMakeFolderIn(pParent->hFolder, strComponent, &hFolder);
	BOOL bListed = TRUE;
	if (SysErrorIsExists(nError))
	{
		pFolder->bMade = FALSE;
		pFolder->bKept = TRUE;
		nError = EnterTakenFolder(pParent->hFolder, pParent->names, strComponent, TRUE, &hFolder, &bListed);
	}
	else if (nError == 0)
		pParent->names.Add(strComponent);
	if (nError == 0 && bListed)
	{
		pFolder->Hold(hFolder, TRUE);
		m_apPath[m_nDepth++] = pFolder;
		return TRUE;
	}
	delete pFolder;
	m_strBlocked = strFolder + "/";
	m_strBlockedReason = DescribeFolderRefusal(strFolder, bListed, nError);
	return FALSE;
}

LPCSTR CheckEntrySize(const CString& strName, DWORD nSize)
{
	const int nLength = strName.GetLength();
	return nSize != 0 && nLength > 0 && static_cast<LPCSTR>(strName)[nLength - 1] == '/'
		? "a folder entry holds no content"
		: nullptr;
}

int EnterTakenFolder(SysFolder hParent, CFolderNames& names, const CString& strComponent, BOOL bToWrite,
	SysFolder* phFolder, BOOL* pbListed)
{
	// Entered only as the folder its parent holds under that name, as a file's taken name is
	// replaced.
	const int nError = names.HoldsTakenName(strComponent, pbListed);
	if (nError != 0 || !*pbListed)
		return nError;
	return bToWrite ? SysOpenFolderToWriteIn(hParent, strComponent, phFolder)
					: SysOpenFolderIn(hParent, strComponent, phFolder);
}

CString DescribeFolderRefusal(const CString& strFolder, BOOL bListed, int nError)
{
	if (!bListed)
		return QuoteName(strFolder) + " reaches a file the folder does not list under this name";
	if (nError == 0 || SysErrorIsNotFolder(nError))
		return QuoteName(strFolder) + " is not a folder";
	return "cannot make or enter the folder " + QuoteName(strFolder) + ": " + AfxGetSystemErrorText(nError);
}

void CFolderWriter::LeaveFolder(BOOL bFinish)
{
	TREE_FOLDER* pFolder = m_apPath[--m_nDepth];
	m_apPath[m_nDepth] = nullptr;
	TREE_FOLDER* pParent = m_apPath[m_nDepth - 1];
	if (pFolder->bMade && !pFolder->bKept)
	{
		// Nothing of an entry in it: the run leaves nothing of its own there.
		SysRemoveEmptyFolderIn(pParent->hFolder, pFolder->Component(), pFolder->hFolder);
		delete pFolder;
		return;
	}
	pParent->bKept = TRUE;
	if (pFolder->nHeld > 0)
		m_apLeft[m_nLeft++] = pFolder;
	else
		CloseFolder(pFolder, bFinish);
}

void CFolderWriter::CloseFolder(TREE_FOLDER* pFolder, BOOL bFinish)
{
	if (bFinish && SysInterruption() == 0)
	{
		// A folder the run made holds no leftover of an earlier run's.
		if (pFolder->bWrote && !pFolder->bMade)
			RemoveProvenLeftoversIn(pFolder->hFolder, m_leftovers);
		const ENTRY_ATTRIBUTES& attributes = pFolder->attributes;
		const SysFileTime time = {attributes.nSeconds, attributes.nNanoseconds};
		if (attributes.HasMode() || attributes.HasTime())
		{
			const int nError = SysSetFolderAttributes(pFolder->hFolder,
				attributes.HasMode() ? attributes.nMode : SYS_NO_MODE, attributes.HasTime() ? &time : nullptr);
			if (nError != 0)
				m_log.ReportSystemError(&pFolder->strPath, "cannot give the folder its mode and time", nError);
		}
	}
	delete pFolder;
}

CFolderWriter::~CFolderWriter()
{
	for (int n = 0; n < m_nHeld; ++n)
	{
		delete m_apHeld[n];
		--m_apHeldIn[n]->nHeld;
	}
	// A run that was stopped leaves no folder of its own that holds nothing of an entry.
	while (m_nDepth > 1)
		LeaveFolder(FALSE);
	for (int n = 0; n < m_nLeft; ++n)
		delete m_apLeft[n];
	delete m_apPath[0];
}

void CFolderWriter::Finish()
{
	if (SysInterruption() != 0)
		return;
	ReplaceHeld();
	while (m_nDepth > 1)
		LeaveFolder(TRUE);
	// What an earlier run that was killed left of its own (here the run writes; the folder
	// is listed again, as the run's files are in it now).
	RemoveProvenLeftoversIn(m_hFolder, m_leftovers);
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
		TREE_FOLDER& folder = *m_apHeldIn[n];
		--folder.nHeld;
		// After a request to stop nothing more replaces a user's file: the rest is discarded
		// and their old files stay.
		if (SysInterruption() == 0)
			ReportOutcome(output, folder, nSyncError != 0 ? nSyncError : output.Replace());
	}
	m_nHeld = 0;
	m_nHeldBytes = 0;
	// The folders left take their attributes once the files in them are renamed.
	for (int n = 0; n < m_nLeft; ++n)
	{
		TREE_FOLDER* pFolder = m_apLeft[n];
		m_apLeft[n] = nullptr;
		CloseFolder(pFolder, TRUE);
	}
	m_nLeft = 0;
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

BOOL ReportLeftAlone(
	CProblemLog& log, const CString& strEntry, const COutputFile& output, int nError, const CString& strSkipped)
{
	const CString& strName = strEntry;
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

void CFolderWriter::ReportOutcome(COutputFile& output, TREE_FOLDER& folder, int nError)
{
	const CString strName = folder.strPath + output.GetName();
	if (ReportLeftAlone(m_log, strName, output, nError, "skipped"))
		return;
	if (nError != 0)
		m_log.ReportSystemError(&strName, "cannot write", nError);
	else if (output.WasSwapped())
		m_log.Report(&strName, "not written", "another file was put under its temporary file's name");
	else
	{
		folder.bKept = TRUE;
		// Only where a later name may reach it (CFolderNames::TellsNamesApart).
		if (!folder.names.TellsNamesApart())
			folder.written.Add(output.GetIdentity(), output.GetName());
		folder.names.Add(output.GetName());
		if (m_strOriginMark.IsEmpty())
			return;
		nError = WriteOriginMark(folder.hFolder, output.GetName(), m_strOriginMark);
		if (nError != 0)
			m_log.ReportSystemError(&strName, "cannot mark as downloaded", nError);
	}
}
