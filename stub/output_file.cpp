#include "output_file.h"

#include "stub/name_rule.h"
#include "stub/writer_calls.h"

#include <cstdio>
#include <cstring>

namespace {

const int MAX_TEMPORARY_NAME_TRIES = 100;
const char TEMPORARY_NAME_START[] = "~sp";
const char TEMPORARY_NAME_END[] = ".tmp";
// Not the system's: the failure of a file made under another name, told by
// KeptUnderAnotherName, so that the file is discarded as after any failure.
const int NOT_UNDER_ITS_NAME = -1;
// Not the system's either: what Foresee gives for a taken name that the run leaves alone,
// whose reason the outcome's flags tell.
const int LEFT_ALONE = -2;
const std::size_t TEMPORARY_NAME_DIGITS = 16;
const char HEX_DIGITS[] = "0123456789abcdef";
// Of a name that proves a temporary file the run's: random ones, then those of the check.
const std::size_t RANDOM_DIGITS = 8;

// The name that proves a temporary file of the content whose digest is abContent the run's:
// the random digits of nRandom, then the first four bytes of a digest of them and of that
// digest. Nothing but a file made so with that content can give it.
void MakeProvenName(char (&szName)[TEMPORARY_NAME_SIZE], std::uint32_t nRandom, const BYTE abContent[DIGEST_SIZE])
{
	char szRandom[RANDOM_DIGITS + 1];
	std::snprintf(szRandom, sizeof szRandom, "%08x", static_cast<unsigned>(nRandom));
	CDigest check;
	check.Update(szRandom, RANDOM_DIGITS);
	check.Update(abContent, DIGEST_SIZE);
	BYTE abCheck[DIGEST_SIZE];
	check.Finish(abCheck);
	std::snprintf(szName, sizeof szName, "%s%s%02x%02x%02x%02x%s", TEMPORARY_NAME_START, szRandom, abCheck[0],
		abCheck[1], abCheck[2], abCheck[3], TEMPORARY_NAME_END);
}

// The listing's callback of RemoveProvenLeftoversIn: removes the file when it is a proven
// leftover, and lists on whatever happens.
struct LEFTOVER_SEARCH
{
	SysFolder hFolder;
	LEFTOVER_ALLOWANCE& allowance;
};

struct TEMPORARY_FILE_PLACE
{
	SysFolder hFolder;
	std::uint32_t nMode;
};

bool RemoveIfProvenLeftover(void* pContext, const char* pszName, SysEntryKind kind)
{
	LEFTOVER_ALLOWANCE& allowance = static_cast<LEFTOVER_SEARCH*>(pContext)->allowance;
	if (allowance.nNames == 0)
		return false;
	--allowance.nNames;
	if ((kind != SYS_ENTRY_FILE && kind != SYS_ENTRY_UNKNOWN) || !IsTemporaryName(pszName))
		return true;
	LEFTOVER_SEARCH* pSearch = static_cast<LEFTOVER_SEARCH*>(pContext);
	SysFile hFile = SYS_NO_FILE;
	if (SysOpenToRemoveIn(pSearch->hFolder, pszName, &hFile) != 0)
		return true;
	// No entry is 4 GiB or larger; and a file the proof would read beyond what is left to read
	// is no run's, or waits for the next run.
	SysFileState state;
	bool bReplaced = false;
	if (SysGetFileState(hFile, &state) == 0 && state.bRegular && state.nSize <= 0xFFFFFFFFu &&
		state.nSize <= allowance.nBytes)
	{
		allowance.nBytes -= state.nSize;
		if (IsProvenLeftover(pszName, hFile))
			SysRemoveHeldIn(pSearch->hFolder, pszName, hFile, &bReplaced);
	}
	SysClose(hFile);
	return true;
}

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

int CreateTemporaryIn(SysFolder hFolder, char (&szName)[TEMPORARY_NAME_SIZE], SysFile* pFile, std::uint32_t nMode)
{
	TEMPORARY_FILE_PLACE place = {hFolder, nMode};
	return CreateUnderTemporaryName(
		[](void* pContext, LPCSTR pszName, SysFile* pNew) {
			const TEMPORARY_FILE_PLACE* pPlace = static_cast<const TEMPORARY_FILE_PLACE*>(pContext);
			return SysCreateNewIn(pPlace->hFolder, pszName, pNew, pPlace->nMode);
		},
		&place, szName, pFile);
}

int CreatePrivateTemporary(SysFile* pFile)
{
	char szName[TEMPORARY_NAME_SIZE];
	return CreateUnderTemporaryName(
		[](void*, LPCSTR pszTemporary, SysFile* pNew) { return SysCreateTemporary(pszTemporary, pNew); }, nullptr,
		szName, pFile);
}

BOOL IsTemporaryName(LPCSTR pszName)
{
	const std::size_t nStart = sizeof TEMPORARY_NAME_START - 1;
	if (std::strlen(pszName) != TEMPORARY_NAME_SIZE - 1 || std::strncmp(pszName, TEMPORARY_NAME_START, nStart) != 0 ||
		std::strcmp(pszName + nStart + TEMPORARY_NAME_DIGITS, TEMPORARY_NAME_END) != 0)
		return FALSE;
	for (std::size_t n = nStart; n < nStart + TEMPORARY_NAME_DIGITS; ++n)
		if (pszName[n] == '\0' || std::strchr(HEX_DIGITS, pszName[n]) == nullptr)
			return FALSE;
	return TRUE;
}

int MakeProvenNameFor(char (&szName)[TEMPORARY_NAME_SIZE], const BYTE abContent[DIGEST_SIZE])
{
	std::uint32_t nRandom = 0;
	const int nError = SysGetRandomBytes(&nRandom, sizeof nRandom);
	if (nError == 0)
		MakeProvenName(szName, nRandom, abContent);
	return nError;
}

BOOL IsProvenLeftover(LPCSTR pszName, SysFile hFile)
{
	if (!IsTemporaryName(pszName))
		return FALSE;
	std::uint64_t nPosition = 0;
	int nError = SysSeek(hFile, 0, SYS_SEEK_BEGIN, &nPosition);
	CDigest content;
	BYTE abChunk[16 * 1024];
	for (std::uint32_t nRead = 1; nError == 0 && nRead > 0;)
	{
		nError = SysRead(hFile, abChunk, sizeof abChunk, &nRead);
		if (nError == 0 && nRead > 0)
			content.Update(abChunk, nRead);
	}
	if (nError != 0 || SysSeek(hFile, 0, SYS_SEEK_BEGIN, &nPosition) != 0)
		return FALSE;
	BYTE abContent[DIGEST_SIZE];
	content.Finish(abContent);
	std::uint32_t nRandom = 0;
	for (std::size_t n = sizeof TEMPORARY_NAME_START - 1; n < sizeof TEMPORARY_NAME_START - 1 + RANDOM_DIGITS; ++n)
		nRandom = nRandom << 4 | static_cast<std::uint32_t>(std::strchr(HEX_DIGITS, pszName[n]) - HEX_DIGITS);
	char szProven[TEMPORARY_NAME_SIZE];
	MakeProvenName(szProven, nRandom, abContent);
	return std::strcmp(szProven, pszName) == 0;
}

void RemoveProvenLeftoversIn(SysFolder hFolder, LEFTOVER_ALLOWANCE& allowance)
{
	LEFTOVER_SEARCH search = {hFolder, allowance};
	SysListFolder(hFolder, RemoveIfProvenLeftover, &search);
}

OUTPUT_FILE_STATE::OUTPUT_FILE_STATE(
	SysFolder hFolder, LPCSTR pszName, const CWrittenFiles* pWritten, CFolderNames* pNames, CDigest* pCheck)
	: m_hFolder(hFolder), m_pWritten(pWritten), m_pNames(pNames), m_nListingError(0), m_bReachesWritten(FALSE),
	  m_bByShortName(FALSE), m_strName(pszName), m_szTemporary(), m_pCheck(pCheck), m_abContent(), m_bChecked(FALSE),
	  m_identity(), m_bTried(FALSE), m_bTemporary(FALSE), m_bUnnamed(FALSE), m_bNamesAnotherFile(FALSE),
	  m_bFindsNoFile(FALSE), m_bKeptOtherwise(FALSE), m_bSwapped(FALSE), m_bMayBeRefused(FALSE), m_nError(0),
	  m_attributes(NoEntryAttributes()), m_bWhole(FALSE), m_bReplaces(FALSE)
{
}

COutputFile::COutputFile(
	SysFolder hFolder, LPCSTR pszName, const CWrittenFiles* pWritten, CFolderNames* pNames, CDigest* pCheck)
	: OUTPUT_FILE_STATE(hFolder, pszName, pWritten, pNames, pCheck), m_bMade(FALSE), m_hFile(SYS_NO_FILE)
{
}

COutputFile::~COutputFile()
{
	Discard();
}

BOOL COutputFile::ReachesAnotherName()
{
	BOOL bHeld = TRUE;
	if (m_pNames == nullptr || (m_nListingError = m_pNames->HoldsTakenName(m_strName, &bHeld)) != 0 || bHeld)
		return FALSE;
	// Which name that is, where the system tells; elsewhere only the listing knows, and it
	// does not tell which of its names the file is.
	char szStored[MAX_NAME_BYTES + 1];
	bool bShortName = false;
	if (SysGetStoredNameIn(m_hFolder, m_strName, szStored, sizeof szStored, &bShortName) == 0 &&
		!NamesAreOneBy(NameSystem(), szStored, m_strName))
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
		NamesAreOneBy(NameSystem(), szKept, m_strName))
		return FALSE;
	m_strStored = szKept;
	m_bKeptOtherwise = TRUE;
	return TRUE;
}

const CString* COutputFile::WrittenFileReached() const
{
	// A folder that tells every name apart has no file of this run's under another name.
	SysFileIdentity reached;
	if (m_pWritten == nullptr || (m_pNames != nullptr && m_pNames->TellsNamesApart()) ||
		SysGetFileIdentityIn(m_hFolder, m_strName, &reached) != 0)
		return nullptr;
	return m_pWritten->Find(reached);
}

int COutputFile::DecideForTakenName(int nTakenError)
{
	// Only a name already taken can reach a file of another name. A file that this run wrote
	// is known by its identity; any other, by the folder's listing.
	const CString* pstrWritten = WrittenFileReached();
	if (pstrWritten != nullptr && !NamesAreOneBy(NameSystem(), *pstrWritten, m_strName))
	{
		ForeseeReaching(*pstrWritten);
		return nTakenError;
	}
	if (pstrWritten == nullptr && ReachesAnotherName())
	{
		m_bNamesAnotherFile = TRUE;
		return nTakenError;
	}
	return m_nListingError;
}

int COutputFile::IdentifyMade()
{
	// The volume once for the folder, from its first file, rather than once for each file.
	const std::uint64_t* pnVolume = m_pNames != nullptr ? m_pNames->GetMadeVolume() : nullptr;
	if (pnVolume != nullptr)
		return SysGetNewFileIdentity(m_hFile, *pnVolume, &m_identity);
	int nError = SysGetFileIdentity(m_hFile, &m_identity);
	if (nError == 0 && m_pNames != nullptr)
		m_pNames->SetMadeVolume(m_identity.nVolume);
	return nError;
}

int COutputFile::Create()
{
	// Where the volume makes files without a name, the file gets the entry's name only once it
	// is complete and verified (Complete): a run killed meanwhile leaves nothing of it.
	int nError = SysCreateUnnamedIn(m_hFolder, &m_hFile, NewFileMode());
	m_bUnnamed = nError == 0 && m_hFile != SYS_NO_FILE;
	m_bMade = m_bUnnamed;
	if (nError == 0 && m_bWhole)
		nError = MakeTemporary();
	else if (nError == 0 && !m_bUnnamed)
		nError = TakeName();
	if (nError == 0)
		nError = IdentifyMade();
	if (nError == 0 && TakesCheck())
		m_pCheck->Reset();
	return nError;
}

int COutputFile::ClaimName()
{
	const int nError = m_bUnnamed ? SysLinkUnnamedIn(m_hFile, m_hFolder, m_strName)
								  : SysCreateNewIn(m_hFolder, m_strName, &m_hFile, NewFileMode());
	// A name that was not made is never removed, so that Discard never touches a file of
	// someone else's.
	if (nError == 0)
	{
		m_bUnnamed = FALSE;
		m_bMade = TRUE;
	}
	else if (!m_bUnnamed)
		m_hFile = SYS_NO_FILE;
	return nError;
}

int COutputFile::TakeName()
{
	int nError = ClaimName();
	if (SysErrorIsExists(nError))
	{
		nError = DecideForTakenName(nError);
		if (!m_bNamesAnotherFile)
			return nError != 0 ? nError : MakeTemporary();
		// Asked again: a file removed since the first try leaves the name free.
		nError = ClaimName();
		if (SysErrorIsExists(nError))
		{
			SysFileIdentity named;
			m_bFindsNoFile = SysErrorIsNotFound(SysGetFileIdentityIn(m_hFolder, m_strName, &named));
			return nError;
		}
		m_bNamesAnotherFile = FALSE;
	}
	if (nError == 0 && IsKeptUnderAnotherName())
		return NOT_UNDER_ITS_NAME;
	return nError;
}

int COutputFile::MakeTemporary()
{
	// An unnamed file is the temporary one already; elsewhere the volume makes none. A whole
	// file that replaces another is nobody else's to open before it has that file's access.
	const std::uint32_t nMode = m_bWhole && m_bReplaces ? 0600 : NewFileMode();
	int nError = m_bUnnamed ? 0 : CreateTemporaryIn(m_hFolder, m_szTemporary, &m_hFile, nMode);
	m_bTemporary = nError == 0;
	m_bMade = m_bMade || m_bTemporary;
	// The user's file keeps the group they gave it, and its mode unless the package carries one.
	if (nError == 0)
		nError = SysTakeAccessOfIn(m_hFile, m_hFolder, m_strName, !m_attributes.HasMode());
	return nError;
}

int COutputFile::Foresee()
{
	m_bTried = TRUE;
	int nError = SysGetFileIdentityIn(m_hFolder, m_strName, &m_identity);
	// A run by another system's rule takes a name the folder lists by that rule for its own,
	// where this system's lookup finds nothing (a Windows package's letter case, on Linux).
	BOOL bListed = FALSE;
	if (SysErrorIsNotFound(nError) && m_pNames != nullptr && NameSystem() != GetNativeNameSystem())
	{
		m_nListingError = m_pNames->Lists(m_strName, &bListed);
		if (m_nListingError != 0)
			return m_nListingError;
	}
	if (bListed)
		m_identity = SysFileIdentity();
	if (nError == 0 || bListed)
	{
		nError = DecideForTakenName(LEFT_ALONE);
		m_bTemporary = nError == 0;
		return nError;
	}
	if (!SysErrorIsNotFound(nError))
		return nError;
	bool bHoldsEvery = false;
	m_bMayBeRefused =
		!IsNameEveryVolumeHolds(m_strName) && (SysFolderHoldsEveryName(m_hFolder, &bHoldsEvery) != 0 || !bHoldsEvery);
	return 0;
}

void COutputFile::ForeseeReaching(const CString& strEntry)
{
	m_bReachesWritten = TRUE;
	m_strReached = strEntry;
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
	if (m_nError == 0 && TakesCheck() && nCount > 0)
		m_pCheck->Update(pData, nCount);
}

int COutputFile::Complete()
{
	if (!m_bTried)
		Write(nullptr, 0);
	// After the last write, before the file gets its name or is renamed: the name never shows
	// the file with another time.
	if (m_nError == 0 && m_attributes.HasTime())
		m_nError = SysSetFileTime(m_hFile, {m_attributes.nSeconds, m_attributes.nNanoseconds});
	if (m_nError == 0 && TakesCheck())
	{
		m_pCheck->Finish(m_abContent);
		m_bChecked = TRUE;
		if (!m_bUnnamed)
			m_nError = RenameProven();
	}
	// Complete and verified, a new file gets its name; one taken meanwhile is met as at Create.
	if (m_nError == 0 && m_bUnnamed && !m_bTemporary)
		m_nError = TakeName();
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

int COutputFile::RenameProven()
{
	// A name that something has already is never renamed over; should every one drawn be
	// taken, the file keeps the name it has.
	char szProven[TEMPORARY_NAME_SIZE];
	SysFileIdentity taken;
	int nTry = 0;
	int nError = 0;
	do
		nError = MakeProvenNameFor(szProven, m_abContent);
	while (nError == 0 && SysGetFileIdentityIn(m_hFolder, szProven, &taken) == 0 && ++nTry < MAX_TEMPORARY_NAME_TRIES);
	if (nError != 0 || nTry == MAX_TEMPORARY_NAME_TRIES)
		return nError;
	bool bSwapped = false;
	nError = g_writerCalls.pfnRenameHeldIn(m_hFolder, m_szTemporary, m_hFile, szProven, &bSwapped);
	if (nError != 0)
		return nError;
	std::memcpy(m_szTemporary, szProven, sizeof m_szTemporary);
	// Another's file, put under the temporary name in between, has the proven one now: the
	// file written has none, and nothing named is the run's to remove or to rename.
	if (bSwapped)
	{
		m_bSwapped = TRUE;
		m_bMade = FALSE;
	}
	return 0;
}

int COutputFile::LinkProven()
{
	int nError = 0;
	for (int nTry = 0; nTry < MAX_TEMPORARY_NAME_TRIES; ++nTry)
	{
		nError = m_bChecked ? MakeProvenNameFor(m_szTemporary, m_abContent) : MakeTemporaryName(m_szTemporary);
		if (nError == 0)
			nError = SysLinkUnnamedIn(m_hFile, m_hFolder, m_szTemporary);
		if (!SysErrorIsExists(nError))
			break;
	}
	if (nError == 0)
		m_bUnnamed = FALSE;
	return nError;
}

int COutputFile::Replace()
{
	// A write error that shows only at the close (NFS, quotas) must keep the old file.
	int nError = g_writerCalls.pfnCheckClose(m_hFile);
	// A whole file that replaces nothing takes only a free name: an unnamed one by its link.
	const BOOL bNew = m_bWhole && !m_bReplaces;
	// A rename needs a name: the file gets one only now, so that a run killed before leaves
	// nothing, and one killed in between a name that a later run proves its own.
	if (nError == 0 && m_bUnnamed && !bNew)
		nError = LinkProven();
	bool bSwapped = false;
	if (nError == 0 && m_bUnnamed)
		nError = ClaimName();
	else if (nError == 0 && bNew)
		nError = SysRenameHeldToNewIn(m_hFolder, m_szTemporary, m_hFile, m_strName, &bSwapped);
	else if (nError == 0)
		nError = g_writerCalls.pfnRenameHeldIn(m_hFolder, m_szTemporary, m_hFile, m_strName, &bSwapped);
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
		nError = g_writerCalls.pfnFlushFilesToDisk(&hFile, 1);
		nError = nError == 0 ? Replace() : nError;
	}
	if (nError != 0)
		Discard();
	return nError;
}

void COutputFile::TakeOver(COutputFile& other)
{
	Discard();
	// The state first: a memory failure in the copy of a name leaves other holding what it
	// made, and this nothing to remove.
	static_cast<OUTPUT_FILE_STATE&>(*this) = other;
	m_bMade = other.m_bMade;
	m_hFile = other.m_hFile;
	other.m_bMade = FALSE;
	other.m_hFile = SYS_NO_FILE;
}

void COutputFile::Discard()
{
	// A file without a name is gone with its handle.
	if (m_bMade && !m_bUnnamed)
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
