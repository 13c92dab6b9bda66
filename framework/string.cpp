#include "afx.h"

#include <climits>
#include <cstring>
#include <utility>

namespace {

// Every empty string points here, so that making one allocates nothing.
char g_chNil = '\0';

// A length a CString can hold: its count is an int. A longer text is memory the program cannot
// have, never a length that wraps.
int CheckedLength(std::size_t nLength)
{
	if (nLength > static_cast<std::size_t>(INT_MAX))
		AfxThrowMemoryException();
	return static_cast<int>(nLength);
}

}  // namespace

CString::CString() : m_pchData(&g_chNil), m_nDataLength(0)
{
}

CString::CString(LPCSTR psz) : CString()
{
	if (psz != nullptr)
		Assign(psz, CheckedLength(std::strlen(psz)));
}

CString::CString(LPCSTR pch, int nLength) : CString()
{
	Assign(pch, nLength);
}

CString::CString(const CString& str) : CString()
{
	Assign(str.m_pchData, str.m_nDataLength);
}

CString::~CString()
{
	Empty();
}

CString& CString::operator=(const CString& str)
{
	if (this != &str)
		Assign(str.m_pchData, str.m_nDataLength);
	return *this;
}

CString& CString::operator=(LPCSTR psz)
{
	CString str(psz);
	return *this = str;
}

CString& CString::operator+=(LPCSTR psz)
{
	*this = *this + psz;
	return *this;
}

CString operator+(const CString& str, LPCSTR psz)
{
	int nAdded = CheckedLength(std::strlen(psz));
	CString strResult;
	char* pch = strResult.GetBufferSetLength(
		CheckedLength(static_cast<std::size_t>(str.m_nDataLength) + static_cast<std::size_t>(nAdded)));
	std::memcpy(pch, str.m_pchData, static_cast<std::size_t>(str.m_nDataLength));
	std::memcpy(pch + str.m_nDataLength, psz, static_cast<std::size_t>(nAdded));
	return strResult;
}

void CString::Empty()
{
	if (m_pchData != &g_chNil)
		AfxFreeMemory(m_pchData);
	m_pchData = &g_chNil;
	m_nDataLength = 0;
}

char* CString::GetBufferSetLength(int nLength)
{
	if (nLength < 0)
		AfxThrowMemoryException();
	if (nLength == 0)
	{
		Empty();
		return m_pchData;
	}
	// Allocate before releasing, so that a memory failure leaves the old content intact.
	char* pchNew = static_cast<char*>(AfxAllocMemory(static_cast<std::size_t>(nLength) + 1));
	Empty();
	m_pchData = pchNew;
	m_nDataLength = nLength;
	m_pchData[nLength] = '\0';
	return m_pchData;
}

void CString::Assign(LPCSTR pch, int nLength)
{
	CString strNew;
	if (nLength != 0)
		std::memcpy(strNew.GetBufferSetLength(nLength), pch, static_cast<std::size_t>(nLength));
	std::swap(m_pchData, strNew.m_pchData);
	std::swap(m_nDataLength, strNew.m_nDataLength);
}
