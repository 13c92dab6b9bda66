// CFolderNames: the names a folder lists, for telling a name the folder holds from one that
// the file system only takes for it. A lookup by name may reach a file of another name (letter
// case on a case-insensitive volume, a name the system cuts, a short name): only the folder's
// listing says under which name it keeps the file, unless its file system tells every name
// apart. It also keeps the volume of the files made in the folder, which they all share
// (SysGetNewFileIdentity).
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"
#include "stub/hash_table.h"
#include "stub/name_rule.h"

class CFolderNames
{
public:
	// hFolder stays open while the object is used. eNames: the system whose rule tells two names
	// for one (NamesAreOneBy): the run's own, or, for a preview, that of the run foreseen.
	explicit CFolderNames(SysFolder hFolder, NAME_SYSTEM eNames = GetNativeNameSystem())
		: m_hFolder(hFolder), m_eNames(eNames), m_bListed(FALSE), m_pFailure(nullptr), m_bVolumeKnown(FALSE),
		  m_nVolume(0), m_bApartKnown(FALSE), m_bApart(FALSE)
	{
	}

	NAME_SYSTEM GetNameSystem() const { return m_eNames; }
	// The folder, where it is opened after the object is made; before the first Lists.
	void SetFolder(SysFolder hFolder) { m_hFolder = hFolder; }
	// Sets *pbListed when the folder lists the name, compared by the rule of the name system
	// (NamesAreOneBy). The folder is listed at the first call (and again for HoldsTakenName),
	// so that a run does not ask for every name there; names it made since come from Add.
	// Returns 0, or the system's error code when the folder cannot be listed.
	int Lists(const CString& strName, BOOL* pbListed);
	// A name that the run has made the folder hold since it was listed.
	void Add(const CString& strName);
	// Sets *pbHolds when the folder holds a file under strName, a name found taken. Where the
	// folder tells names apart (TellsNamesApart), a lookup of the name tells, and nothing is
	// listed: a listing grows with the folder. Elsewhere, or where the lookup fails, the
	// folder's listing tells (Lists), listed again for a name the last listing does not hold,
	// so that a file another made there since is listed too.
	// Returns 0, or the system's error code when the folder cannot be listed.
	int HoldsTakenName(const CString& strName, BOOL* pbHolds);
	// The volume of the files made in the folder, once the first has told it (SetMadeVolume),
	// or null.
	const std::uint64_t* GetMadeVolume() const { return m_bVolumeKnown ? &m_nVolume : nullptr; }
	void SetMadeVolume(std::uint64_t nVolume)
	{
		m_nVolume = nVolume;
		m_bVolumeKnown = TRUE;
	}

	// Whether no two names of different bytes reach one file in the folder
	// (SysFolderTellsNamesApart), asked once; never for another system's run foreseen, which
	// may fold where this one does not. Where they are apart, no later name can reach a file the
	// run wrote for another, and none needs remembering.
	BOOL TellsNamesApart();

private:
	struct NAME_LISTED
	{
		CString strName;
		NAME_SYSTEM eNames;
		BOOL Matches(LPCSTR pszName) const { return NamesAreOneBy(eNames, strName, pszName); }
	};

	// The listing's callback: a failure is raised again once the listing has let go of the folder.
	static bool TakeListed(void* pContext, const char* pszName, SysEntryKind kind);

	SysFolder m_hFolder;
	NAME_SYSTEM m_eNames;
	BOOL m_bListed;
	CException* m_pFailure;
	CHashTable<NAME_LISTED> m_names;
	BOOL m_bVolumeKnown;
	std::uint64_t m_nVolume;
	BOOL m_bApartKnown;
	BOOL m_bApart;
};
