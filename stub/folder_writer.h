// CFolderWriter: the entry loop's sink that makes files, for the stub and selfpack extract.
#pragma once

#include "archive/integrity.h"
#include "platform/platform.h"
#include "stub/entry_loop.h"
#include "stub/folder_names.h"
#include "stub/name_rule.h"
#include "stub/problem_log.h"
#include "stub/written_files.h"

class COutputFile;

// The sink that writes every entry with a name the name rule allows into a folder, and
// reports and skips the others. Given the entries' digests, it checks each entry against its
// digest as it writes it, and reports and removes an entry that does not match. Each file
// written gets the mark of origin strOriginMark, unless it is empty (see stub/origin_mark.h).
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
		CEntryDigests* pDigests = nullptr, const CString& strOriginMark = CString());
	// Removes the files still held: a run that was stopped replaces nothing more.
	~CFolderWriter() override;
	CFolderWriter(const CFolderWriter&) = delete;
	CFolderWriter& operator=(const CFolderWriter&) = delete;

	BOOL TakeEntry(const CString& strName, DWORD nSize, CArchive& ar) override;
	// Puts the files still held into place, after the last entry, unless a request to stop
	// has come, and removes the temporary files that an earlier run was killed before it
	// renamed (RemoveProvenLeftoversIn).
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

	void ReplaceHeld();
	void ReportOutcome(COutputFile& output, int nError);

	SysFolder m_hFolder;
	CString m_strOwnFileName;
	NAME_SYSTEM m_eNames;
	CContentBuffer m_content;
	CDigest m_check;  // of the content of the file being written, for its temporary name
	CProblemLog& m_log;
	CEntryDigests* m_pDigests;
	CString m_strOriginMark;
	CWrittenFiles m_written;
	CFolderNames m_names;
	COutputFile* m_apHeld[MAX_HELD_FILES];
	int m_nMaxHeld;
	int m_nHeld;
	ULONGLONG m_nHeldBytes;
};

// Reports why output writes nothing of its entry, as Complete (or Foresee) left it with nError:
// a name that reaches another file, that the file system would keep under another or takes
// for too long, or a folder that could not be listed, as strSkipped ("skipped"; a preview's
// "would be skipped"). FALSE when none of these is why.
BOOL ReportLeftAlone(CProblemLog& log, const COutputFile& output, int nError, const CString& strSkipped);
