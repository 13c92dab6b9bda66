#include "problem_log.h"

#include "framework/unicode.h"
#include "platform/platform.h"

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
	SysWriteText(stderr, strLine, static_cast<std::size_t>(strLine.GetLength()));
}

void CProblemLog::ReportException(const CString* pstrName, LPCSTR pszProblem, const CException& e)
{
	Report(pstrName, pszProblem, e.GetErrorMessage());
}

void CProblemLog::ReportSystemError(const CString* pstrName, LPCSTR pszProblem, int nOsError)
{
	Report(pstrName, pszProblem, AfxGetSystemErrorText(nOsError));
}

BOOL IsShownAsItStands(std::uint32_t ch)
{
	// Control characters, C0, DEL and C1, which move a terminal's cursor or start its commands,
	// and the line and paragraph separators, which end a line by Unicode's rules.
	if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0) || ch == 0x2028 || ch == 0x2029)
		return FALSE;
	// Invisible marks that reorder or hide the text around them: the bidirectional marks,
	// embeddings, overrides and isolates.
	if (ch == 0x061C || ch == 0x200E || ch == 0x200F || (ch >= 0x202A && ch <= 0x202E) ||
		(ch >= 0x2066 && ch <= 0x2069))
		return FALSE;
	// Marks of no width, which hide themselves in a name: the zero width space, the word
	// joiner and the byte-order mark, which joined text files carry inside their lines.
	if (ch == 0x200B || ch == 0x2060 || ch == 0xFEFF)
		return FALSE;
	// An unpaired surrogate, and a byte that begins no character, are no text.
	return (ch < 0xD800 || ch > 0xDFFF) && ch < UTF8_STRAY_BYTE;
}

BOOL IsShownAsItStands(const CString& strText)
{
	LPCSTR pch = strText;
	LPCSTR pchEnd = pch + strText.GetLength();
	while (pch < pchEnd)
		if (!IsShownAsItStands(NextUtf8Character(pch, pchEnd)))
			return FALSE;
	return TRUE;
}

CString QuoteName(const CString& strName)
{
	// A damaged payload can declare names of any length; a line shows the start of one, cut
	// between two characters.
	const int MAX_SHOWN = 256;
	int nShown = strName.GetLength() < MAX_SHOWN ? strName.GetLength() : MAX_SHOWN;
	// Each byte takes at most four characters, and the cut "..." three more.
	CString strQuoted;
	char* pchOut = strQuoted.GetBufferSetLength(4 * nShown + 5);
	char* pch = pchOut;
	*pch++ = '\'';
	LPCSTR pchName = strName;
	LPCSTR pchEnd = pchName + strName.GetLength();
	LPCSTR pchNext = pchName;
	while (pchNext < pchEnd)
	{
		LPCSTR pchCharacter = pchNext;
		std::uint32_t ch = NextUtf8Character(pchNext, pchEnd);
		if (pchNext - pchName > MAX_SHOWN)
		{
			pchNext = pchCharacter;
			break;
		}
		BOOL bAsItStands = ch != '\'' && IsShownAsItStands(ch);
		for (LPCSTR pchByte = pchCharacter; pchByte < pchNext; ++pchByte)
		{
			if (bAsItStands)
			{
				*pch++ = *pchByte;
				continue;
			}
			unsigned char by = static_cast<unsigned char>(*pchByte);
			*pch++ = '\\';
			*pch++ = 'x';
			*pch++ = HEX_DIGITS[by >> 4];
			*pch++ = HEX_DIGITS[by & 0xF];
		}
	}
	*pch++ = '\'';
	if (pchNext < pchEnd)
		for (int i = 0; i < 3; ++i)
			*pch++ = '.';
	return CString(pchOut, static_cast<int>(pch - pchOut));
}
