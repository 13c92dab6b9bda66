#include "output_file.h"

#include "stub/name_rule.h"

#include <cstdio>
#include <cstring>

namespace {

const int MAX_TEMPORARY_NAME_TRIES = 100;
const char TEMPORARY_NAME_START[] = "~sp";
const char TEMPORARY_NAME_END[] = ".tmp";
// Not the system's: the failure of a file made under another name, told by
// KeptUnderAnotherName, so that the file is discarded as after any failure.
const int NOT_UNDER_ITS_NAME = -1;
const std::size_t TEMPORARY_NAME_DIGITS = 16;

}  // namespace

int MakeTemporaryName(char (&szName)[TEMPORARY_NAME_SIZE])
{
	std::uint32_t anRandom[2];
	const int nError = SysGetRandomBytes(anRandom, sizeof anRandom);
	if (nError == 0)
		std::snprintf(szName, sizeof szName, "%s%08x%08x%s", TEMPORARY_NAME_START, static_cast<unsigned>(anRandom[0]),
			static_cast<unsigned>(anRandom[1]), TEMPORARY_NAME_END);
	return nError;
}

int CreateUnderTemporaryName(
	TEMPORARY_FILE_MAKER pfnCreate, void* pContext, char (&szName)[TEMPORARY_NAME_SIZE], SysFile* pFile)
{
	int nError = 0;
	for (int nTry = 0; nTry < MAX_TEMPORARY_NAME_TRIES; ++nTry)
	{
		nError = MakeTemporaryName(szName);
		if (nError != 0)
			break;
		nError = pfnCreate(pContext, szName, pFile);
		if (!SysErrorIsExists(nError))
			break;
	}
	if (nError != 0)
		*pFile = SYS_NO_FILE;
	return nError;
}

int CreateTemporaryIn(SysFolder hFolder, char (&szName)[TEMPORARY_NAME_SIZE], SysFile* pFile)
{
	return CreateUnderTemporaryName(
		[](void* pContext, LPCSTR pszName, SysFile* pNew) {
			return SysCreateNewIn(*static_cast<SysFolder*>(pContext), pszName, pNew);
		},
		&hFolder, szName, pFile);
}

BOOL IsTemporaryName(LPCSTR pszName)
{
	const std::size_t nStart = sizeof TEMPORARY_NAME_START - 1;
	if (std::strlen(pszName) != TEMPORARY_NAME_SIZE - 1 || std::strncmp(pszName, TEMPORARY_NAME_START, nStart) != 0 ||
		std::strcmp(pszName + nStart + TEMPORARY_NAME_DIGITS, TEMPORARY_NAME_END) != 0)
		return FALSE;
	for (std::size_t n = nStart; n < nStart + TEMPORARY_NAME_DIGITS; ++n)
		if (std::strchr("0123456789abcdef", pszName[n]) == nullptr)
			return FALSE;
	return TRUE;
}

COutputFile::COutputFile(SysFolder hFolder, LPCSTR pszName, const CWrittenFiles* pWritten, CFolderNames* pNames)
	: m_hFolder(hFolder), m_pWritten(pWritten), m_pNames(pNames), m_nListingError(0), m_bReachesWritten(FALSE),
	  m_bByShortName(FALSE), m_strName(pszName), m_szTemporary(), m_hFile(SYS_NO_FILE), m_identity(), m_bTried(FALSE),
	  m_bMade(FALSE), m_bTemporary(FALSE), m_bNamesAnotherFile(FALSE), m_bFindsNoFile(FALSE), m_bKeptOtherwise(FALSE),
	  m_bSwapped(FALSE), m_nError(0)
{
}

COutputFile::~COutputFile()
{
	Discard();
}

BOOL COutputFile::ReachesAnotherName()
{
	BOOL bListed = TRUE;
	if (m_pNames == nullptr || (m_nListingError = m_pNames->Lists(m_strName, &bListed)) != 0 || bListed)
		return FALSE;
	// Another may have made the file since the folder was listed: the folder is listed again
	// before the file system is blamed.
	m_pNames->ListAgain();
	if ((m_nListingError = m_pNames->Lists(m_strName, &bListed)) != 0 || bListed)
		return FALSE;
	// Which name that is, where the system tells; elsewhere only the listing knows, and it
	// does not tell which of its names the file is.
	char szStored[MAX_NAME_BYTES + 1];
	bool bShortName = false;
	if (SysGetStoredNameIn(m_hFolder, m_strName, szStored, sizeof szStored, &bShortName) == 0 &&
		!NamesAreOneHere(szStored, m_strName))
	{
		m_strStored = szStored;
		m_bByShortName = bShortName;
	}
	return TRUE;
}

BOOL COutputFile::IsKeptUnderAnotherName()
{
	char szKept[MAX_NAME_BYTES + 1];
	if (m_pNames == nullptr || SysGetNameKeptIn(m_hFolder, m_strName, m_hFile, szKept, sizeof szKept) != 0 ||
		NamesAreOneHere(szKept, m_strName))
		return FALSE;
	m_strStored = szKept;
	m_bKeptOtherwise = TRUE;
	return TRUE;
}

const CString* COutputFile::WrittenFileReached() const
{
	SysFileIdentity reached;
	if (m_pWritten == nullptr || SysGetFileIdentityIn(m_hFolder, m_strName, &reached) != 0)
		return nullptr;
	return m_pWritten->Find(reached);
}

int COutputFile::Create()
{
	int nError = SysCreateNewIn(m_hFolder, m_strName, &m_hFile);
	// Only a name already taken can reach a file of another name. A file that this run wrote
	// is known by its identity; any other, by the folder's listing.
	if (SysErrorIsExists(nError))
	{
		const CString* pstrWritten = WrittenFileReached();
		if (pstrWritten != nullptr && !NamesAreOneHere(*pstrWritten, m_strName))
		{
			m_bReachesWritten = TRUE;
			m_strReached = *pstrWritten;
			return nError;
		}
		if (pstrWritten == nullptr && ReachesAnotherName())
		{
			// Asked again: a file removed since the first try leaves the name free.
			nError = SysCreateNewIn(m_hFolder, m_strName, &m_hFile);
			if (SysErrorIsExists(nError))
			{
				SysFileIdentity named;
				m_bNamesAnotherFile = TRUE;
				m_bFindsNoFile = SysErrorIsNotFound(SysGetFileIdentityIn(m_hFolder, m_strName, &named));
				return nError;
			}
		}
		else if (m_nListingError != 0)
			return m_nListingError;
		else
		{
			nError = CreateTemporaryIn(m_hFolder, m_szTemporary, &m_hFile);
			m_bTemporary = nError == 0;
		}
	}
	// A name that was not made is never removed, so that Discard never touches a file of
	// someone else's.
	m_bMade = nError == 0;
	if (nError != 0)
		m_hFile = SYS_NO_FILE;
	else
		nError = SysGetFileIdentity(m_hFile, &m_identity);
	// The user's file keeps the mode and the group they gave it.
	if (nError == 0 && m_bTemporary)
		nError = SysTakeAccessOfIn(m_hFile, m_hFolder, m_strName);
	if (nError == 0 && !m_bTemporary && IsKeptUnderAnotherName())
		return NOT_UNDER_ITS_NAME;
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

int COutputFile::Complete()
{
	if (!m_bTried)
		Write(nullptr, 0);
	if (m_nError == 0 && !m_bTemporary)
	{
		m_nError = SysClose(m_hFile);
		m_hFile = SYS_NO_FILE;
		if (m_nError == 0)
			m_bMade = FALSE;  // complete under its name: nothing to discard
	}
	if (m_nError != 0)
		Discard();
	return m_nError;
}

int COutputFile::Replace()
{
	// A write error that shows only at the close (NFS, quotas) must keep the old file.
	int nError = SysCheckClose(m_hFile);
	bool bSwapped = false;
	if (nError == 0)
		nError = SysRenameHeldIn(m_hFolder, m_szTemporary, m_hFile, m_strName, &bSwapped);
	if (nError == 0)
	{
		// Under the entry's name now, whatever it is: the temporary name is not ours to remove.
		m_bMade = FALSE;
		m_bSwapped = bSwapped;
		nError = SysClose(m_hFile);
		m_hFile = SYS_NO_FILE;
	}
	Discard();
	return nError;
}

int COutputFile::Commit()
{
	int nError = Complete();
	if (nError == 0 && IsHeld())
	{
		SysFile hFile = m_hFile;
		nError = SysFlushFilesToDisk(&hFile, 1);
		nError = nError == 0 ? Replace() : nError;
	}
	if (nError != 0)
		Discard();
	return nError;
}

void COutputFile::TakeOver(COutputFile& other)
{
	Discard();
	// The names first: a memory failure leaves other holding what it made.
	m_strName = other.m_strName;
	m_strReached = other.m_strReached;
	m_strStored = other.m_strStored;
	m_bByShortName = other.m_bByShortName;
	m_hFolder = other.m_hFolder;
	m_pWritten = other.m_pWritten;
	m_pNames = other.m_pNames;
	m_nListingError = other.m_nListingError;
	m_bReachesWritten = other.m_bReachesWritten;
	std::memcpy(m_szTemporary, other.m_szTemporary, sizeof m_szTemporary);
	m_hFile = other.m_hFile;
	m_identity = other.m_identity;
	m_bTried = other.m_bTried;
	m_bMade = other.m_bMade;
	m_bTemporary = other.m_bTemporary;
	m_bNamesAnotherFile = other.m_bNamesAnotherFile;
	m_bFindsNoFile = other.m_bFindsNoFile;
	m_bKeptOtherwise = other.m_bKeptOtherwise;
	m_bSwapped = other.m_bSwapped;
	m_nError = other.m_nError;
	other.m_hFile = SYS_NO_FILE;
	other.m_bMade = FALSE;
}

void COutputFile::Discard()
{
	if (m_bMade)
	{
		// Only the file made, never one another put under its name.
		bool bReplaced = false;
		SysFileIdentity named;
		if (m_hFile != SYS_NO_FILE)
			SysRemoveHeldIn(m_hFolder, MadeName(), m_hFile, &bReplaced);
		else if (SysGetFileIdentityIn(m_hFolder, MadeName(), &named) == 0 && SysIsSameFile(named, m_identity))
			SysRemoveIn(m_hFolder, MadeName());
	}
	m_bMade = FALSE;
	if (m_hFile != SYS_NO_FILE)
		SysClose(m_hFile);
	m_hFile = SYS_NO_FILE;
}
