#include "output_file.h"

#include <cstdio>

namespace {

// A new temporary name on each call: short, so that a directory that holds a name of the
// longest length still takes it.
CString MakeTemporaryName()
{
	static std::uint32_t s_nCounter = 0;
	char szName[32];
	std::snprintf(
		szName, sizeof szName, "~sp%08x.tmp", static_cast<unsigned>(SysGetProcessId() * 2654435761u + s_nCounter++));
	return szName;
}

const int MAX_TEMPORARY_NAME_TRIES = 100;

}  // namespace

COutputFile::COutputFile(const CString& strDirectory, const CString& strName)
	: m_strDirectory(strDirectory), m_strPath(strDirectory + strName), m_hFile(SYS_NO_FILE), m_bTried(FALSE),
	  m_bTemporary(FALSE), m_nError(0)
{
}

COutputFile::~COutputFile()
{
	Discard();
}

int COutputFile::Create()
{
	// Each name is taken into m_strMade before its file exists, so that a memory failure
	// never leaves a file that Discard does not know of; a name that was not made is
	// forgotten at once, so that Discard never removes a file of someone else's.
	m_strMade = m_strPath;
	int nError = SysCreateNew(m_strMade, &m_hFile);
	for (int nTry = 0; SysErrorIsExists(nError) && nTry < MAX_TEMPORARY_NAME_TRIES; ++nTry)
	{
		m_strMade.Empty();
		m_strMade = m_strDirectory + MakeTemporaryName();
		nError = SysCreateNew(m_strMade, &m_hFile);
		m_bTemporary = nError == 0;
	}
	if (nError != 0)
	{
		m_strMade.Empty();
		m_hFile = SYS_NO_FILE;
	}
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
		m_nError = SysRenameOver(m_strMade, m_strPath);
	if (m_nError == 0)
		m_strMade.Empty();  // complete under its name: nothing to discard
	int nError = m_nError;
	Discard();
	return nError;
}

void COutputFile::Discard()
{
	if (m_hFile != SYS_NO_FILE)
		SysClose(m_hFile);
	m_hFile = SYS_NO_FILE;
	if (!m_strMade.IsEmpty())
		SysRemove(m_strMade);
	m_strMade.Empty();
}
