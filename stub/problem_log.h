// CProblemLog: where a run tells what went wrong, one line per problem.
//
// The stub writes each line to standard error; a run that reports nothing succeeded, and
// any report makes its exit code 1. Logs of the producer and of the tests derive from it to
// send the same lines elsewhere.
#pragma once

#include "framework/afx.h"

class CProblemLog
{
public:
	CProblemLog() : m_nProblems(0) {}
	virtual ~CProblemLog() {}
	CProblemLog(const CProblemLog&) = delete;
	CProblemLog& operator=(const CProblemLog&) = delete;

	// One problem with the thing named (an entry's name or a path; null for the payload as a
	// whole): what happened and, when known, the system's reason. Counts it and writes it as
	// one line: the quoted name, the problem and the reason, separated by ": ".
	void Report(const CString* pstrName, LPCSTR pszProblem, LPCSTR pszReason = nullptr);
	void ReportException(const CString* pstrName, LPCSTR pszProblem, const CException& e);
	void ReportSystemError(const CString* pstrName, LPCSTR pszProblem, int nOsError);

	UINT GetProblemCount() const { return m_nProblems; }
	BOOL HasProblems() const { return m_nProblems != 0; }

protected:
	// Writes one finished line, its line end included; here to standard error.
	virtual void WriteLine(const CString& strLine);

private:
	UINT m_nProblems;
};

// Lower-case hexadecimal digits by value.
const char HEX_DIGITS[] = "0123456789abcdef";

// Whether a character (as NextUtf8Character gives it, a stray byte included) may reach a
// terminal as it stands: not a control character (DEL and the C1 ones included), not the line
// or paragraph separator (U+2028, U+2029), not an invisible mark that reorders the text around
// it (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), not an unpaired surrogate
// and not a byte that is no UTF-8. Of a text, whether all of its characters may.
BOOL IsShownAsItStands(std::uint32_t ch);
BOOL IsShownAsItStands(const CString& strText);

// The name in quotes, its characters as UTF-8 text, but every byte of a character that
// IsShownAsItStands refuses (and of the quote itself) written as \xHH, so that a hostile
// name cannot move the terminal's cursor, reorder the line or fake one. A very long name is
// cut after at most its first 256 bytes, between two characters, marked by "..." behind the
// quote.
CString QuoteName(const CString& strName);
