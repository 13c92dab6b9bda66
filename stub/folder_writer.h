// CFolderWriter: the entry loop's sink that makes files, for the stub and selfpack extract.
#pragma once

#include "archive/integrity.h"
#include "archive/tree.h"
#include "platform/platform.h"
#include "stub/entry_loop.h"
#include "stub/folder_names.h"
#include "stub/name_rule.h"
#include "stub/output_file.h"
#include "stub/problem_log.h"
#include "stub/written_files.h"

struct TREE_FOLDER;

// The sink that writes every entry with a name the name rule allows beneath a folder, and
// reports and skips the others. Given the entries' digests, it checks each entry against its
// digest as it writes it, and reports and removes an entry that does not match. Each file
// written gets the mark of origin strOriginMark, unless it is empty (see stub/origin_mark.h).
// Given the entries' attributes, each file gets its mode and time, and each folder of a folder
// entry too, once the run leaves it.
//
// The folders of an entry's path are walked one component at a time from the folder held: a
// free name is made a folder, a taken one entered only when it is a real folder, opened
// without following a link, that its parent lists under that name. Anything else skips every
// entry beneath it, with a line each, and touches nothing there. The folders of the current
// path stay open, and so does a folder that holds a file held to replace another, until the
// file is renamed. A folder the run made and left with nothing of an entry in it (an entry
// that failed, a stop) is removed as the run leaves it.
//
// An entry that replaces a file is held under its temporary name until the end (Finish), or
// until many are held: then they are synced together, by one sync of the file system where
// the system has one, and renamed into place, as one sync for each file would cost several
// times the whole run.
class CFolderWriter : public CEntrySink
{
public:
	// hFolder stays open while the writer is used. eNames: the rules the names are written by
	// (GetNameSystemHere).
	CFolderWriter(SysFolder hFolder, const CString& strOwnFileName, NAME_SYSTEM eNames, CProblemLog& log,
		CEntryDigests* pDigests = nullptr, const CString& strOriginMark = CString(),
		CEntryAttributes* pAttributes = nullptr);
	// Removes the files still held: a run that was stopped replaces nothing more.
	~CFolderWriter() override;
	CFolderWriter(const CFolderWriter&) = delete;
	CFolderWriter& operator=(const CFolderWriter&) = delete;

	BOOL TakeEntry(const CString& strName, DWORD nSize, CArchive& ar) override;
	// From now on, a file entry whose name is taken in its folder, as the walk reaches it
	// (never through a link), is passed over and the taken file kept; KeptLast tells whether
	// the last entry was (selfpack extract -k).
	void KeepTakenNames() { m_bKeepTaken = TRUE; }
	BOOL KeptLast() const { return m_bKeptLast; }
	void PassEntry() override { ++m_nEntry; }
	// Puts the files still held into place, after the last entry, unless a request to stop
	// has come, gives the folders left their attributes, and removes the temporary files that
	// an earlier run was killed before it renamed (RemoveProvenLeftoversIn) from every folder
	// it wrote in.
	void Finish();

private:
	// At most this many files, of at most this many bytes in all, are held at once: the
	// descriptors they take stay few, and so does the room the old files keep meanwhile.
	// Fewer where the limit of open files is lower: the run keeps SPARE_DESCRIPTORS beside
	// them for its own files and those it inherited.
	static const int MAX_HELD_FILES = 512;
	static const ULONGLONG MAX_HELD_BYTES = 64 * 1024 * 1024;
	static const std::size_t SPARE_DESCRIPTORS = 64;
	// What one run that is killed can leave of its own at most: a batch held, and the largest
	// entry, held alone.
	static const ULONGLONG MAX_LEFTOVER_BYTES = MAX_HELD_BYTES + 0xFFFFFFFFu;
	// The names the searches for leftovers may pass: a folder of many files of a user's beside
	// the run's, and a few for each entry, so that their cost grows with the package's entries,
	// however these go back and forth between folders.
	static const ULONGLONG LEFTOVER_NAMES = 1024 * 1024;
	static const ULONGLONG LEFTOVER_NAMES_PER_ENTRY = 4;

	// The deepest path a name of MAX_PATH_BYTES holds: components of one byte and a slash.
	static const int MAX_PATH_DEPTH = MAX_PATH_BYTES / 2 + 2;

	void ReplaceHeld();
	void ReportOutcome(COutputFile& output, TREE_FOLDER& folder, int nError);
	// The folder an entry's folder part (its first nLength bytes, through the last '/') names,
	// walked to from the folders held; null, with the entry reported, where it is none.
	TREE_FOLDER* EnterFolder(const CString& strName, int nLength);
	// Walks one component down from the deepest folder held; FALSE where it is no folder, with
	// everything beneath it blocked.
	BOOL EnterComponent(const CString& strName, int nStart, int nLength);
	// Leaves the deepest folder held: made by the run and holding nothing of an entry, it is
	// removed; otherwise it waits for its held files, or is closed (CloseFolder).
	void LeaveFolder(BOOL bFinish);
	// Done with a folder left and with no file held in it: unless bFinish is FALSE (a stop)
	// the leftovers of an earlier run are removed from it and it takes its attributes; then
	// its handle is closed.
	void CloseFolder(TREE_FOLDER* pFolder, BOOL bFinish);
	int OpenDescriptors() const { return m_nHeld + m_nDepth - 1 + m_nLeft; }

	SysFolder m_hFolder;
	CString m_strOwnFileName;
	NAME_SYSTEM m_eNames;
	CContentBuffer m_content;
	CDigest m_check;  // of the content of the file being written, for its temporary name
	CProblemLog& m_log;
	CEntryDigests* m_pDigests;
	CString m_strOriginMark;
	CEntryAttributes* m_pAttributes;
	CWrittenFilesRoom m_writtenRoom;  // that the folders' tables of written files share
	DWORD m_nEntry;                   // the next entry's position in the payload
	BOOL m_bKeepTaken;
	BOOL m_bKeptLast;
	LEFTOVER_ALLOWANCE m_leftovers;  // what the searches for leftovers may still cost
	// The folders of the current path, from the one the writer was given (m_apPath[0]) down.
	TREE_FOLDER* m_apPath[MAX_PATH_DEPTH];
	int m_nDepth;
	// Folders left that hold files held: each holds one at least.
	TREE_FOLDER* m_apLeft[MAX_HELD_FILES];
	int m_nLeft;
	// The path beneath which nothing is written ("a/b/"), and why.
	CString m_strBlocked;
	CString m_strBlockedReason;
	COutputFile* m_apHeld[MAX_HELD_FILES];
	TREE_FOLDER* m_apHeldIn[MAX_HELD_FILES];
	int m_nMaxHeld;
	int m_nHeld;
	ULONGLONG m_nHeldBytes;
};

// Reports why output writes nothing of its entry, as Complete (or Foresee) left it with nError:
// a name that reaches another file, that the file system would keep under another or takes
// for too long, or a folder that could not be listed, as strSkipped ("skipped"; a preview's
// "would be skipped"). FALSE when none of these is why.
// What becomes of strComponent, a folder's name in a path that is taken in hParent, whose
// names the parent's CFolderNames tells: 0 with *phFolder open (SysOpenFolderToWriteIn for
// the run, bToWrite; SysOpenFolderIn for a preview) where it is a real folder that the parent
// holds under that name (CFolderNames::HoldsTakenName); otherwise *pbListed FALSE where it
// does not, else the error for which it is not entered
// (SysErrorIsNotFolder: a link, a file, anything else). The run and check -C decide by this.
int EnterTakenFolder(SysFolder hParent, CFolderNames& names, const CString& strComponent, BOOL bToWrite,
	SysFolder* phFolder, BOOL* pbListed);
// Why nothing beneath the folder strFolder (a path without the trailing '/') is written, as
// EnterTakenFolder or the making of it left it: bListed and nError (0: what is there is no
// folder, as a file that an entry before made there).
CString DescribeFolderRefusal(const CString& strFolder, BOOL bListed, int nError);

// Why the entry is not written for its size, a name the rule lets pass: a folder entry (its
// name ends with '/') holds no content. Null otherwise.
LPCSTR CheckEntrySize(const CString& strName, DWORD nSize);

// strEntry: the entry's name, a path, of which output writes the last component.
BOOL ReportLeftAlone(
	CProblemLog& log, const CString& strEntry, const COutputFile& output, int nError, const CString& strSkipped);
