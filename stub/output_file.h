// COutputFile: one extracted file, written so that nothing is lost on failure.
//
// A name that is free gets a new file, which is written directly. A name that is taken (by a
// file or a link) is written to a new temporary file in the same folder and renamed over it
// at Commit(), so that the old file stays whole until the new one is complete and a link is
// replaced, never written through. Whatever was created and not committed is removed when
// the object goes out of scope.
//
// A run that is killed cannot remove anything, so where the file system can make files
// without a name (SysCreateUnnamedIn) the file has none while it is written: a new file is
// linked to the entry's name once complete (a name taken meanwhile is met as any taken name),
// a temporary one to its name just before its rename. Elsewhere a new file is written under
// its name, and a temporary one under a name of random digits and, once complete, renamed
// to one that carries a check of its content (IsProvenLeftover), by which a later run tells
// it, if it is left, from any file of a user's.
//
// A file that nobody may see part-made (SetWhole: a package the producer writes) is written
// under a temporary name, or none, whether its name is taken or not, and gets it at Replace.
#pragma once

#include "archive/integrity.h"
#include "archive/tree.h"
#include "framework/afx.h"
#include "platform/platform.h"
#include "stub/content_output.h"
#include "stub/folder_names.h"
#include "stub/written_files.h"

// The names of the files that the stub and selfpack make before renaming them into place:
// "~sp" 16 hex digits ".tmp", short, so that a folder that holds a name of the longest length
// still takes it.
const int TEMPORARY_NAME_SIZE = 24;
// A new temporary name, its digits drawn from the system's random source, so that nobody can
// guess the names a run will use. Returns 0, or the system's error code.
int MakeTemporaryName(char (&szName)[TEMPORARY_NAME_SIZE]);
// Creates a new file by pfnCreate (which fails with an error for which SysErrorIsExists() is
// true when the name is taken) under a temporary name that nothing has, trying another while
// the one tried is taken, and puts the name into szName. Returns 0, or the system's error
// code, and then nothing was made.
typedef int (*TEMPORARY_FILE_MAKER)(void* pContext, LPCSTR pszName, SysFile* pFile);
int CreateUnderTemporaryName(
	TEMPORARY_FILE_MAKER pfnCreate, void* pContext, char (&szName)[TEMPORARY_NAME_SIZE], SysFile* pFile);
// CreateUnderTemporaryName of a new file for writing in the folder, of the permission bits
// nMode (SysCreateNewIn).
int CreateTemporaryIn(
	SysFolder hFolder, char (&szName)[TEMPORARY_NAME_SIZE], SysFile* pFile, std::uint32_t nMode = SYS_NEW_FILE_MODE);
// CreateUnderTemporaryName of a file of the process's own in the system's temporary folder
// (SysCreateTemporary), which nobody else can open by a name and which goes with its handle.
int CreatePrivateTemporary(SysFile* pFile);
// Whether the name is one that MakeTemporaryName gives, as a run that was killed leaves them
// behind.
BOOL IsTemporaryName(LPCSTR pszName);
// A temporary name that proves a file of the content whose digest (CDigest) is abContent a
// run's own, its random digits drawn anew. Returns 0, or the system's error code.
int MakeProvenNameFor(char (&szName)[TEMPORARY_NAME_SIZE], const BYTE abContent[DIGEST_SIZE]);
// Whether hFile, a file open for reading that the folder lists as pszName, is a complete
// temporary file of an entry's that a run was killed before it renamed: its name carries the
// check of its content that no file of a user's does (a copy made under another name, or one
// changed since, does not either). Reads the file, and leaves it at its start.
BOOL IsProvenLeftover(LPCSTR pszName, SysFile hFile);
// What the search for leftovers may still cost a run, over all the folders it searches: the
// bytes its proofs read, and the names its listings pass.
struct LEFTOVER_ALLOWANCE
{
	ULONGLONG nBytes;
	ULONGLONG nNames;
};
// Removes from the folder every file that IsProvenLeftover proves a run left, and that nobody
// holds (on Windows a live run's files cannot be opened so); nothing else. The proofs read no
// more than allowance's bytes, so that files made to look like leftovers cost no more than
// what one run can leave; none of 4 GiB or more is read, as no entry is that large. The
// listing passes no more than its names, so that a package whose entries go back and forth
// between two large folders makes no run list them over and over; the rest wait for the next
// run. Takes what it spent from allowance, for the next folder of one run. Failures are no
// concern of the run's and are not told.
void RemoveProvenLeftoversIn(SysFolder hFolder, LEFTOVER_ALLOWANCE& allowance);

// All that a COutputFile knows of its entry and of the file it made, but its hold on the
// file: what TakeOver moves whole, so that nothing of it stays behind.
struct OUTPUT_FILE_STATE
{
	OUTPUT_FILE_STATE(
		SysFolder hFolder, LPCSTR pszName, const CWrittenFiles* pWritten, CFolderNames* pNames, CDigest* pCheck);

	SysFolder m_hFolder;
	const CWrittenFiles* m_pWritten;
	CFolderNames* m_pNames;
	int m_nListingError;
	BOOL m_bReachesWritten;
	CString m_strReached;  // the entry's name whose file the name reaches
	CString m_strStored;   // the name the folder holds for the file the name reaches
	BOOL m_bByShortName;
	CString m_strName;
	char m_szTemporary[TEMPORARY_NAME_SIZE];  // none while m_bUnnamed
	CDigest* m_pCheck;
	BYTE m_abContent[DIGEST_SIZE];  // the digest of a temporary file's content, once complete
	BOOL m_bChecked;                // m_abContent holds it
	SysFileIdentity m_identity;     // of the file made, once made
	BOOL m_bTried;                  // Create was called
	BOOL m_bTemporary;              // the name was taken: the file made is the temporary one
	BOOL m_bUnnamed;                // the file made has no name yet
	BOOL m_bNamesAnotherFile;
	BOOL m_bFindsNoFile;
	BOOL m_bKeptOtherwise;
	BOOL m_bSwapped;
	BOOL m_bMayBeRefused;
	int m_nError;
	ENTRY_ATTRIBUTES m_attributes;  // the entry's mode and time, which the file is given
	BOOL m_bWhole;                  // SetWhole: the file is the temporary one from its making on
	BOOL m_bReplaces;               // SetWhole's bReplace
};

class COutputFile : public CContentOutput, private OUTPUT_FILE_STATE
{
public:
	// Nothing is created before the first Write. The file is named pszName in hFolder. A name
	// that is taken is never written when it reaches a file of pWritten written for another
	// name (see ReachesWrittenFile), or, given pNames, when the folder does not list it (see
	// NamesAnotherFile). hFolder, pWritten and pNames must outlive the object.
	// pCheck, where given, is room for the check of a temporary file's content, which only one
	// object at a time may be writing; without it a temporary file gets no name a later run
	// could prove (IsProvenLeftover).
	COutputFile(SysFolder hFolder, LPCSTR pszName, const CWrittenFiles* pWritten = nullptr,
		CFolderNames* pNames = nullptr, CDigest* pCheck = nullptr);
	~COutputFile() override;
	COutputFile(const COutputFile&) = delete;
	COutputFile& operator=(const COutputFile&) = delete;

	// The mode the file is made with (less the umask; where it carries none, a new file's is
	// 0666 and a replacement's the old file's) and the time it gets once written. Before the
	// first Write.
	void SetAttributes(const ENTRY_ATTRIBUTES& attributes) { m_attributes = attributes; }
	// Before the first Write: the file is never under its name until Replace, which gives it
	// the name over what the name holds where bReplace, and otherwise only while the name is
	// free: a file made under it meanwhile stays, and Replace fails with an error for which
	// SysErrorIsExists() is true. Complete then always leaves the file held. A file that
	// replaces another is its owner's alone until it has taken that file's access.
	void SetWhole(BOOL bReplace)
	{
		m_bWhole = TRUE;
		m_bReplaces = bReplace;
	}
	// After the first failure every further Write does nothing; Complete reports it, and
	// GetError tells it at once.
	void Write(const void* pData, std::size_t nCount) override;
	int GetError() const { return m_nError; }
	// Whether the file was made and is not yet committed: after a failure of the first Write,
	// whether it came once the file was there (its taking of the old file's access).
	BOOL WasMade() const { return m_bMade; }
	// Ends the writing. Returns 0, or the system's error code of the first failure (at the
	// link or the close too), and then nothing of the attempt is left. A new name is then complete; a
	// file that replaces another stays held under its temporary name (IsHeld) until it is on
	// the volume (SysFlushFilesToDisk of GetFile) and Replace renames it, as the old
	// content is at stake. A new name loses nothing older, and is not waited for.
	int Complete();
	BOOL IsHeld() const { return m_bTemporary && m_bMade && m_hFile != SYS_NO_FILE; }
	SysFile GetFile() const { return m_hFile; }
	// Renames the held file over its name (a whole new one only to a free name, SetWhole); it
	// syncs nothing, so the caller has put the file on the volume first (see Complete).
	// Returns 0 when the name is then the file written (see WasSwapped), otherwise the
	// system's error code, and nothing is left.
	int Replace();
	// Complete, and for a file held, its sync and Replace: 0 when the file is complete
	// under its name.
	int Commit();
	// Takes over what other made and holds, which is left with nothing.
	void TakeOver(COutputFile& other);

	// Decides, as the first Write would, what writing the entry would do, and makes nothing, for
	// a preview of the run: the name system is pNames' (a Windows package's run, foreseen on
	// Linux, takes a name the folder lists in another letter case for its own). Returns 0 when
	// the entry would be written, over a file (WouldReplace) or under a new name; otherwise the
	// system's error code, or another value where the outcome's flags tell why it would not.
	// A new name that some volume refuses, on a file system that may be one, MayBeRefused:
	// only writing tells.
	int Foresee();
	BOOL WouldReplace() const { return m_bTemporary; }
	BOOL MayBeRefused() const { return m_bMayBeRefused; }
	// For a preview: the name reaches the file foreseen for the entry strEntry (ReachesWrittenFile).
	void ForeseeReaching(const CString& strEntry);

	const CString& GetName() const { return m_strName; }
	// Whether nothing was written because the name, already taken, reaches a file that the
	// folder lists under another name: replacing that file would write an entry under a name
	// the package does not hold. GetStoredName is that name where the system tells it (see
	// SysGetStoredNameIn), else empty; ByShortName tells whether the entry's name is its short
	// name (the 8.3 alias) rather than one the system folds onto it or cuts to it.
	BOOL NamesAnotherFile() const { return m_bNamesAnotherFile; }
	// With NamesAnotherFile: the file system says the name is taken, yet finds no file under
	// it (as ntfs-3g has been seen to on a full volume, and wine for a link to nothing).
	BOOL FindsNoFile() const { return m_bFindsNoFile; }
	// Whether nothing was written because the file system kept the new file under another
	// name, GetStoredName, than the entry's (given pNames); the file made is removed.
	BOOL KeptUnderAnotherName() const { return m_bKeptOtherwise; }
	const CString& GetStoredName() const { return m_strStored; }
	BOOL ByShortName() const { return m_bByShortName; }
	// The system's error code when nothing was written because the name is taken and the
	// folder could not be listed to tell whether it holds the file under that name; else 0.
	int GetListingError() const { return m_nListingError; }
	// Whether Replace found another file under the name: one that was put under the
	// temporary file's name in between, and so renamed in its place.
	BOOL WasSwapped() const { return m_bSwapped; }
	// The name of the entry whose file this one's name reaches, which nothing was written
	// over, or null: the file system takes the two names for one, though the package's rule
	// does not (the letter case of a case-insensitive volume, a name that the system cuts).
	const CString* ReachesWrittenFile() const { return m_bReachesWritten ? &m_strReached : nullptr; }
	// The file written, once Complete succeeded.
	const SysFileIdentity& GetIdentity() const { return m_identity; }

private:
	// Makes the file: one without a name where the volume can, else one under the entry's name
	// (TakeName).
	int Create();
	// Sets m_identity from the file just made in the folder.
	int IdentifyMade();
	// Gives the entry's name to the file made without one, or to a new file made now: fails with
	// an error for which SysErrorIsExists() is true when the name is taken.
	int ClaimName();
	// ClaimName, and for a name taken the decision (DecideForTakenName) and the temporary file
	// that replaces it. Returns 0, or the error for which nothing of the entry lands.
	int TakeName();
	// The file made without a name becomes the temporary one, or one is made now; either takes
	// the access of the file it replaces.
	int MakeTemporary();
	// The content is checked for a temporary file's proven name: a temporary file's, and an
	// unnamed one's, which becomes a temporary one should its name be taken at its link.
	BOOL TakesCheck() const { return m_pCheck != nullptr && (m_bTemporary || m_bUnnamed); }
	// What becomes of the name, already taken: 0 when its file is to be replaced; otherwise
	// nTakenError, as it reaches a file written for another entry or one the folder lists
	// under another name, or the listing's error. The run and Foresee decide by this alone.
	int DecideForTakenName(int nTakenError);
	std::uint32_t NewFileMode() const { return m_attributes.HasMode() ? m_attributes.nMode : SYS_NEW_FILE_MODE; }
	NAME_SYSTEM NameSystem() const { return m_pNames != nullptr ? m_pNames->GetNameSystem() : GetNativeNameSystem(); }
	BOOL ReachesAnotherName();
	BOOL IsKeptUnderAnotherName();
	// The name of the entry that this run wrote the file for which the name reaches, or null.
	const CString* WrittenFileReached() const;
	void Discard();
	// The name of the file this object created: the entry's or the temporary one.
	LPCSTR MadeName() const { return m_bTemporary ? m_szTemporary : static_cast<LPCSTR>(m_strName); }
	// Puts under a name that proves it the run's the complete temporary file: a file with a
	// name is renamed to it, an unnamed one given it. Returns 0, or the system's error code.
	int RenameProven();
	int LinkProven();

	// Whether the file is the object's to remove: one was created and is not yet committed.
	BOOL m_bMade;
	SysFile m_hFile;
};
