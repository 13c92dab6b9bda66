#include "origin_mark.h"

#include "stub/output_file.h"

BOOL ReadOriginMark(
	SysFolder hFolder, const CString& strOwnFileName, const CString& strOwnFile, CString& strMark, CProblemLog& log)
{
	if (SYS_ORIGIN_MARK_SUFFIX == nullptr)
		return TRUE;
	// All that allocates comes before the mark is open, so that a memory failure strands
	// no handle.
	CString strMarkName = strOwnFileName + SYS_ORIGIN_MARK_SUFFIX;
	CString strPath = strOwnFile + SYS_ORIGIN_MARK_SUFFIX;
	CHeapBlock buffer(MAX_ORIGIN_MARK_SIZE + 1);
	SysFile hMark = SYS_NO_FILE;
	int nError = SysOpenForSharedReadIn(hFolder, strMarkName, &hMark);
	if (nError != 0)
	{
		if (SysErrorIsNoOriginMark(hFolder, nError))
			return TRUE;
		log.ReportSystemError(&strPath, "cannot read the package's mark of origin", nError);
		return FALSE;
	}
	// One byte more than the largest mark shows a mark that is too large.
	std::uint32_t nHeld = 0;
	std::uint32_t nRead = 0;
	do
	{
		nError = SysRead(hMark, buffer.GetData() + nHeld, MAX_ORIGIN_MARK_SIZE + 1 - nHeld, &nRead);
		nHeld += nRead;
	} while (nError == 0 && nRead != 0 && nHeld <= static_cast<std::uint32_t>(MAX_ORIGIN_MARK_SIZE));
	SysClose(hMark);
	if (nError != 0)
	{
		log.ReportSystemError(&strPath, "cannot read the package's mark of origin", nError);
		return FALSE;
	}
	if (nHeld > static_cast<std::uint32_t>(MAX_ORIGIN_MARK_SIZE))
	{
		log.Report(&strPath, "cannot read the package's mark of origin",
			"it is larger than " AFX_STRINGIZE(MAX_ORIGIN_MARK_KIB) " KiB");
		return FALSE;
	}
	strMark = CString(reinterpret_cast<LPCSTR>(buffer.GetData()), static_cast<int>(nHeld));
	return TRUE;
}

int WriteOriginMark(SysFolder hFolder, const CString& strName, const CString& strMark)
{
	// Made as any extracted file is, so that an old mark or a link in its place is replaced,
	// never written through.
	CString strMarkName = strName + SYS_ORIGIN_MARK_SUFFIX;
	COutputFile mark(hFolder, strMarkName);
	mark.Write(static_cast<LPCSTR>(strMark), static_cast<std::size_t>(strMark.GetLength()));
	int nError = mark.Commit();
	return nError != 0 && SysErrorIsNoOriginMark(hFolder, nError) ? 0 : nError;
}
