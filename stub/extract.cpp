#include "extract.h"

#include "archive/archive.h"
#include "platform/platform.h"
#include "stub/entry_loop.h"
#include "stub/folder.h"
#include "stub/name_rule.h"
#include "stub/origin_mark.h"
#include "stub/staging.h"

BOOL ExtractEntries(const CString& strStagingPath, const SysFileIdentity& staged, SysFolder hExeFolder,
	const CString& strOwnFileName, const CString& strOriginMark, CProblemLog& log)
{
	CStagingFile file;
	CFileException error;
	// Only a staging file that the system refuses to open stays; after any other failure
	// outside the entry loop's own handling (the file's name, the reader's buffer, a close)
	// the caller removes it, and the failure is one more problem.
	try
	{
		if (!file.Open(strStagingPath, CFile::modeRead | CFile::typeBinary | CFile::openNoLink, &error))
		{
			log.ReportException(&strStagingPath, "cannot open the staging file", error);
			return FALSE;
		}
		// Whoever may write the folder can rename a file of their own over the staging file
		// once it is closed; its payload would be extracted in place of this package's.
		if (!SysIsSameFile(file.GetIdentity(), staged))
		{
			log.Report(&strStagingPath, "cannot extract", "the staging file was replaced after it was written");
			return FALSE;
		}
		CArchive ar(&file, CArchive::load, ARCHIVE_BUFFER_SIZE);
		CFolderWriter writer(hExeFolder, strOwnFileName, log, nullptr, strOriginMark);
		ReadEntries(ar, writer, log);
		// The archive first: its Close may still move the file back over buffered bytes.
		ar.Close();
		file.Close();
	}
	catch (CException* e)
	{
		log.ReportException(&strStagingPath, "cannot extract", *e);
		e->Delete();
	}
	return TRUE;
}

void ExtractPackage(const SELF_LOCATION& self, CProblemLog& log)
{
	// Everything that allocates comes before the staging file exists.
	CString strStagingPath = self.strExeDir + STAGING_FILE_NAME;
	CString strOwnFileName = FileNameOf(self.strOwnFile, SYS_PATH_SEPARATOR);
	// Staging would replace the package itself, and the run's end would delete it.
	if (NamesMatchIgnoringCase(strOwnFileName, STAGING_FILE_NAME))
	{
		log.Report(&self.strOwnFile, "cannot extract", "the package must not be named " STAGING_FILE_NAME);
		return;
	}
	CFolder exeFolder;
	int nError = exeFolder.Open(self.strExeDir);
	if (nError != 0)
	{
		log.ReportSystemError(&self.strExeDir, "cannot open the package's folder", nError);
		return;
	}
	CString strOriginMark;
	if (!ReadOriginMark(exeFolder.GetHandle(), self.strOwnFile, strOriginMark, log))
		return;
	SysFileIdentity staged;
	if (StagePayload(self.strOwnFile, exeFolder.GetHandle(), strStagingPath, &staged, log) &&
		ExtractEntries(strStagingPath, staged, exeFolder.GetHandle(), strOwnFileName, strOriginMark, log))
		RemoveStagingFile(exeFolder.GetHandle(), strStagingPath, log);
}

void ExtractSelf(CString (*pfnGetModulePath)(), LPCSTR pszHelpFilePath, LPCSTR pszAppName, CProblemLog& log)
{
	try
	{
		SELF_LOCATION self;
		LocateSelf(pfnGetModulePath(), pszHelpFilePath, pszAppName, SYS_PATH_SEPARATOR, SYS_EXE_EXTENSION, self);
		ExtractPackage(self, log);
	}
	catch (CException* e)
	{
		log.ReportException(nullptr, "cannot extract", *e);
		e->Delete();
	}
}
