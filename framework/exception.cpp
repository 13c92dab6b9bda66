/*
 * Throws archive and file failures as heap objects by pointer, which the catching handler releases
 * through Delete, and words failures as text.
 */
#include "afx.h"

#include "platform/platform.h"

void CException::Delete()
{
	// AfxThrowMemoryException throws a static object, which delete must never reach.
	if (m_bAutoDelete)
		delete this;
}

CString CMemoryException::GetErrorMessage() const
{
	return "out of memory";
}

CString CArchiveException::GetErrorMessage() const
{
	return m_cause == endOfFile ? "the data ends early" : "archive failure";
}

CString CFileException::GetErrorMessage() const
{
	return AfxGetSystemErrorText(m_lOsError);
}

void AfxThrowArchiveException(int cause)
{
	throw new CArchiveException(cause);
}

void AfxThrowFileException(int cause, LONG lOsError, LPCSTR pszFileName)
{
	throw new CFileException(cause, lOsError, pszFileName);
}

CString AfxGetSystemErrorText(int nOsError)
{
	char szText[256];
	SysErrorText(nOsError, szText, sizeof szText);
	// The CString copies the text before the local buffer goes.
	return szText;
}
