#include "folder_names.h"

#include "framework/unicode.h"
#include "stub/name_rule.h"

#include <cstring>

namespace {

// FNV-1a from the table's seed over what the rule compares: the characters folded where letter
// case is ignored, otherwise the bytes.
ULONGLONG HashOf(LPCSTR pszName, NAME_SYSTEM eNames, ULONGLONG nSeed)
{
	ULONGLONG nHash = 0xCBF29CE484222325u ^ nSeed;
	const char* pch = pszName;
	const char* pchEnd = pszName + std::strlen(pszName);
	while (pch < pchEnd)
	{
		const std::uint32_t ch = eNames == NAME_SYSTEM_WINDOWS ? FoldNameCase(NextUtf8Character(pch, pchEnd))
															   : static_cast<unsigned char>(*pch++);
		nHash = (nHash ^ ch) * 0x100000001B3u;
	}
	return MixHash(nHash);
}

}  // namespace

bool CFolderNames::TakeListed(void* pContext, const char* pszName, SysEntryKind)
{
	CFolderNames* pNames = static_cast<CFolderNames*>(pContext);
	try
	{
		pNames->Add(pszName);
		return true;
	}
	catch (CException* e)
	{
		pNames->m_pFailure = e;
		return false;
	}
}

int CFolderNames::Lists(const CString& strName, BOOL* pbListed)
{
	*pbListed = FALSE;
	if (!m_bListed)
	{
		m_bListed = TRUE;  // first, so that the listing's Add calls take its names
		const int nError = SysListFolder(m_hFolder, TakeListed, this);
		CException* pFailure = m_pFailure;
		m_pFailure = nullptr;
		if (nError != 0 || pFailure != nullptr)
			m_bListed = FALSE;
		if (pFailure != nullptr)
			throw pFailure;
		if (nError != 0)
			return nError;
	}
	*pbListed = m_names.Find(HashOf(strName, m_eNames, m_names.GetSeed()), static_cast<LPCSTR>(strName)) != nullptr;
	return 0;
}

void CFolderNames::Add(const CString& strName)
{
	if (!m_bListed)
		return;  // the listing, when made, holds it
	NAME_LISTED name;
	name.strName = strName;
	name.eNames = m_eNames;
	m_names.Insert(HashOf(strName, m_eNames, m_names.GetSeed()), static_cast<LPCSTR>(strName), name);
}

int CFolderNames::HoldsTakenName(const CString& strName, BOOL* pbHolds)
{
	// Where names are apart, a lookup that finds a file proves it under this very name, and one
	// that finds none that the name was not taken after all.
	if (TellsNamesApart())
	{
		SysFileIdentity named;
		const int nLookup = SysGetFileIdentityIn(m_hFolder, strName, &named);
		*pbHolds = nLookup == 0;
		if (nLookup == 0 || SysErrorIsNotFound(nLookup))
			return 0;
	}
	int nError = Lists(strName, pbHolds);
	if (nError == 0 && !*pbHolds)
	{
		m_bListed = FALSE;
		nError = Lists(strName, pbHolds);
	}
	return nError;
}

BOOL CFolderNames::TellsNamesApart()
{
	if (!m_bApartKnown)
	{
		bool bApart = false;
		m_bApart = m_eNames == GetNativeNameSystem() && SysFolderTellsNamesApart(m_hFolder, &bApart) == 0 && bApart;
		m_bApartKnown = TRUE;
	}
	return m_bApart;
}
