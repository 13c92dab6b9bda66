#include "problem_log.h"

#include <cstdio>

void CProblemLog::Report(const CString* pstrName, LPCSTR pszProblem, LPCSTR pszReason)
{
	++m_nProblems;
	CString strLine;
	if (pstrName != nullptr)
		strLine = QuoteName(*pstrName) + ": ";
	strLine += pszProblem;
	if (pszReason != nullptr)
		strLine = strLine + ": " + pszReason;
	strLine += "\n";
	WriteLine(strLine);
}

void CProblemLog::WriteLine(const CString& strLine)
{
	std::fputs(strLine, stderr);
}

void CProblemLog::ReportException(const CString* pstrName, LPCSTR pszProblem, const CException& e)
{
	Report(pstrName, pszProblem, e.GetErrorMessage());
}

void CProblemLog::ReportSystemError(const CString* pstrName, LPCSTR pszProblem, int nOsError)
{
	Report(pstrName, pszProblem, AfxGetSystemErrorText(nOsError));
}

CString QuoteName(const CString& strName)
{
	// A damaged payload can declare names of any length; a line shows the start of one.
	const int MAX_SHOWN = 256;
	int nShown = strName.GetLength() < MAX_SHOWN ? strName.GetLength() : MAX_SHOWN;
	// Each byte takes at most four characters, and the cut "..." three more.
	CString strQuoted;
	char* pchOut = strQuoted.GetBufferSetLength(4 * nShown + 5);
	char* pch = pchOut;
	*pch++ = '\'';
	LPCSTR pszName = strName;
	for (int i = 0; i < nShown; ++i)
	{
		unsigned char ch = static_cast<unsigned char>(pszName[i]);
		if (ch >= 0x20 && ch < 0x7F && ch != '\'')
		{
			*pch++ = static_cast<char>(ch);
			continue;
		}
		*pch++ = '\\';
		*pch++ = 'x';
		*pch++ = HEX_DIGITS[ch >> 4];
		*pch++ = HEX_DIGITS[ch & 0xF];
	}
	*pch++ = '\'';
	if (nShown < strName.GetLength())
		for (int i = 0; i < 3; ++i)
			*pch++ = '.';
	return CString(pchOut, static_cast<int>(pch - pchOut));
}
