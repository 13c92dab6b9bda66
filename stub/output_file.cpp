#include "output_file.h"

#include "stub/name_rule.h"

#include <cstdio>

namespace {

const int MAX_TEMPORARY_NAME_TRIES = 100;

}  // namespace

void MakeTemporaryName(char (&szName)[16])
{
	// The process's part is asked for once: a run over its own earlier files makes a name per
	// entry.
	static const std::uint32_t s_nProcessPart = SysGetProcessId() * 2654435761u;
	static std::uint32_t s_nCounter = 0;
	std::snprintf(szName, sizeof szName, "~sp%08x.tmp", static_cast<unsigned>(s_nProcessPart + s_nCounter++));
}

COutputFile::COutputFile(SysFolder hFolder, LPCSTR pszName)
	: m_hFolder(hFolder), m_pszName(pszName), m_szTemporary(), m_hFile(SYS_NO_FILE), m_bTried(FALSE), m_bMade(FALSE),
	  m_bTemporary(FALSE), m_bNamesAnotherFile(FALSE), m_nError(0)
{
}

COutputFile::~COutputFile()
{
	Discard();
}

BOOL COutputFile::ReachesAnotherName()
{
	char szStored[MAX_NAME_BYTES + 1];
	return SysGetStoredNameIn(m_hFolder, m_pszName, szStored, sizeof szStored) == 0 &&
		!NamesMatchIgnoringCase(szStored, m_pszName);
}

int COutputFile::Create()
{
	int nError = SysCreateNewIn(m_hFolder, m_pszName, &m_hFile);
	// Only a name already taken can be another file's short name.
	if (SysErrorIsExists(nError) && ReachesAnotherName())
	{
		m_bNamesAnotherFile = TRUE;
		return nError;
	}
	for (int nTry = 0; SysErrorIsExists(nError) && nTry < MAX_TEMPORARY_NAME_TRIES; ++nTry)
	{
		MakeTemporaryName(m_szTemporary);
		nError = SysCreateNewIn(m_hFolder, m_szTemporary, &m_hFile);
		m_bTemporary = nError == 0;
	}
	// A name that was not made is never removed, so that Discard never touches a file of
	// someone else's.
	m_bMade = nError == 0;
	if (nError != 0)
		m_hFile = SYS_NO_FILE;
	return nError;
}

void COutputFile::Write(const void* pData, std::size_t nCount)
{
	if (m_nError != 0)
		return;
	if (!m_bTried)
	{
		m_bTried = TRUE;
		m_nError = Create();
		if (m_nError != 0)
			return;
	}
	m_nError = SysWrite(m_hFile, pData, nCount);
}

int COutputFile::Commit()
{
	if (!m_bTried)
		Write(nullptr, 0);
	if (m_nError == 0)
	{
		m_nError = SysClose(m_hFile);
		m_hFile = SYS_NO_FILE;
	}
	if (m_nError == 0 && m_bTemporary)
		m_nError = SysRenameOverIn(m_hFolder, m_szTemporary, m_pszName);
	if (m_nError == 0)
		m_bMade = FALSE;  // complete under its name: nothing to discard
	int nError = m_nError;
	Discard();
	return nError;
}

void COutputFile::Discard()
{
	if (m_hFile != SYS_NO_FILE)
		SysClose(m_hFile);
	m_hFile = SYS_NO_FILE;
	if (m_bMade)
		SysRemoveIn(m_hFolder, MadeName());
	m_bMade = FALSE;
}
