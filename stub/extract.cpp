#include "extract.h"

#include "archive/archive.h"
#include "platform/platform.h"
#include "stub/entry_loop.h"
#include "stub/folder.h"
#include "stub/folder_writer.h"
#include "stub/name_rule.h"
#include "stub/origin_mark.h"

namespace {

// Whether the folder holds the package's own file, open as hOwn, under its name: a package or
// a folder put in the place of the run's own as it started is never read or written.
BOOL HoldsOwnFile(
	SysFolder hFolder, const SELF_LOCATION& self, const CString& strOwnFileName, SysFile hOwn, CProblemLog& log)
{
	SysFileIdentity own;
	int nError = SysGetFileIdentity(hOwn, &own);
	if (nError != 0)
	{
		log.ReportSystemError(&self.strOwnFile, "cannot read the package", nError);
		return FALSE;
	}
	SysFileIdentity named;
	nError = SysGetFileIdentityIn(hFolder, strOwnFileName, &named);
	if (nError == 0 && SysIsSameFile(own, named))
		return TRUE;
	log.Report(&self.strOwnFile, "cannot extract", "the package is no longer in its folder under its name");
	return FALSE;
}

// The name under which the folder keeps the package. Started by its short name (the 8.3
// alias), it is still the file of its long name, and entries of that name are the package's
// own; HoldsOwnFile then proves that the name found is the package's file.
CString StoredNameOf(SysFolder hFolder, const CString& strName)
{
	char szStored[MAX_NAME_BYTES + 1];
	return SysGetStoredNameIn(hFolder, strName, szStored, sizeof szStored, nullptr) == 0 ? CString(szStored) : strName;
}

// The number in decimal digits.
CString DecimalOf(ULONGLONG nValue)
{
	char szDigits[24];
	char* pch = szDigits + sizeof szDigits - 1;
	*pch = '\0';
	do
		*--pch = static_cast<char>('0' + nValue % 10);
	while ((nValue /= 10) != 0);
	return CString(pch);
}

}  // namespace

void ExtractEntries(CStagingFile& staging, const CPayloadCheck& check, SysFile hOwn, SysFolder hExeFolder,
	const CString& strOwnFileName, const CString& strOriginMark, CProblemLog& log)
{
	try
	{
		CFile own(hOwn);
		CEntryDigests digests(own, check.Record());
		CEntryDigests* pDigests = check.HasRecord() ? &digests : nullptr;
		CEntryAttributes attributes(own, check.Tree());
		CArchive ar(&staging, CArchive::load, ARCHIVE_BUFFER_SIZE);
		CFolderWriter writer(
			hExeFolder, strOwnFileName, GetNativeNameSystem(), log, pDigests, strOriginMark, &attributes);
		const PAYLOAD_END end = ReadEntries(ar, writer, log, pDigests);
		writer.Finish();
		ar.Close();
		// A file system that gives back other bytes than it took (zeros, say) makes the entries
		// end early at a terminator of its own, which no digest covers.
		const ULONGLONG nEnd = staging.GetPosition();
		if ((end == PAYLOAD_TERMINATED || end == PAYLOAD_ENDED) &&
			check.PayloadEnd() != CPayloadCheck::UNKNOWN_PAYLOAD_END && nEnd != check.PayloadEnd())
			log.Report(&staging.GetFilePath(), "cannot extract",
				"the entries read back from it end at byte " + DecimalOf(nEnd) + ", but the payload at byte " +
					DecimalOf(check.PayloadEnd()));
	}
	catch (CException* e)
	{
		log.ReportException(&staging.GetFilePath(), "cannot extract", *e);
		e->Delete();
	}
}

void ExtractPackage(const SELF_LOCATION& self, SysFile hOwn, CProblemLog& log)
{
	// Everything that allocates comes before the staging file exists.
	CString strStagingPath = self.strExeDir + STAGING_FILE_NAME;
	CFolder exeFolder;
	int nError = exeFolder.Open(self.strExeDir);
	if (nError != 0)
	{
		log.ReportSystemError(&self.strExeDir, "cannot open the package's folder", nError);
		return;
	}
	CString strOwnFileName = StoredNameOf(exeFolder.GetHandle(), FileNameOf(self.strOwnFile, SYS_PATH_SEPARATOR));
	// Staging would replace the package itself, and the run's end would delete it.
	if (NamesMatchIgnoringCase(strOwnFileName, STAGING_FILE_NAME))
	{
		log.Report(&self.strOwnFile, "cannot extract", "the package must not be named " STAGING_FILE_NAME);
		return;
	}
	if (!HoldsOwnFile(exeFolder.GetHandle(), self, strOwnFileName, hOwn, log))
		return;
	CString strOriginMark;
	if (!ReadOriginMark(exeFolder.GetHandle(), strOwnFileName, self.strOwnFile, strOriginMark, log))
		return;
	// Held until the staging file is gone: a second run meanwhile stops before it writes.
	CSysFileHolder folderLock;
	nError = SysLockFolderForRun(exeFolder.GetHandle(), folderLock.Receive());
	if (nError != 0)
	{
		if (SysErrorIsInUse(nError))
			log.Report(&strStagingPath, "cannot extract", FOLDER_IN_USE);
		else
			log.ReportSystemError(&self.strExeDir, "cannot open the package's folder", nError);
		return;
	}
	// Made after the folder, so that it is removed while the folder is still open.
	CStagingFile staging;
	CPayloadCheck check;
	if (!StagePayload(hOwn, self.strOwnFile, exeFolder.GetHandle(), strStagingPath, check, staging, log))
		return;
	ExtractEntries(staging, check, hOwn, exeFolder.GetHandle(), strOwnFileName, strOriginMark, log);
	RemoveStagingFile(staging, log);
}

void ExtractSelf(CString (*pfnGetModulePath)(), int (*pfnOpenOwnImage)(SysFile*), CProblemLog& log)
{
	try
	{
		SELF_LOCATION self;
		LocateSelf(pfnGetModulePath(), SYS_PATH_SEPARATOR, self);
		CSysFileHolder own;
		int nError = pfnOpenOwnImage(own.Receive());
		if (nError != 0)
		{
			log.ReportSystemError(&self.strOwnFile, "cannot open the package", nError);
			return;
		}
		ExtractPackage(self, own.GetHandle(), log);
	}
	catch (CException* e)
	{
		log.ReportException(nullptr, "cannot extract", *e);
		e->Delete();
	}
}
