#include "extract.h"

#include "archive/archive.h"
#include "stub/entry_loop.h"

BOOL ExtractEntries(const CString& strStagingPath, const CString& strExeDir, const CString& strOwnFileName,
	CProblemLog& log)
{
	CFile file;
	CFileException error;
	if (!file.Open(strStagingPath, CFile::modeRead | CFile::typeBinary, &error))
	{
		log.ReportException(&strStagingPath, "cannot open the staging file", error);
		return FALSE;
	}
	CArchive ar(&file, CArchive::load, ARCHIVE_BUFFER_SIZE);
	CFolderWriter writer(strExeDir, strOwnFileName, log);
	ReadEntries(ar, writer, log);
	// The archive first: its Close may still move the file back over buffered bytes.
	ar.Close();
	file.Close();
	return TRUE;
}
