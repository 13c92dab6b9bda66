// CWrittenFiles: the files a run has put in place, known by their identity, each with the name
// of the entry it was written for. A name that the file system takes for one of them (letter
// case on a case-insensitive volume, a name cut by the system) is so told from a name of its
// own, whatever the file system's rule.
//
// It holds a bounded number of files and of name bytes, so that the run's memory does not grow
// with the package: a file beyond them is not remembered, and a later name that reaches it is
// told by the folder's listing instead, as one that reaches a file of someone else's
// (COutputFile::NamesAnotherFile): skipped all the same, with the listing's line.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"
#include "stub/hash_table.h"

#include <cstddef>

// What the tables of one run hold together at most, in files and in the bytes of their names:
// each draws on it as it remembers a file, and gives back what it held when it goes. A table
// of at most 32,768 slots of 48 bytes, and the names and their allocations beside it: some
// 3 MiB in all, however many folders the run holds.
class CWrittenFilesRoom
{
public:
	static const std::size_t MOST_FILES = 16 * 1024;
	static const std::size_t MOST_NAME_BYTES = 1024 * 1024;

	explicit CWrittenFilesRoom(std::size_t nFiles = MOST_FILES, std::size_t nNameBytes = MOST_NAME_BYTES)
		: m_nFiles(nFiles), m_nNameBytes(nNameBytes)
	{
	}

private:
	friend class CWrittenFiles;
	std::size_t m_nFiles;  // left
	std::size_t m_nNameBytes;
};

class CWrittenFiles
{
public:
	// pRoom, which outlives the object, is shared with the run's other tables; without it the
	// table has a room of its own, of the default size.
	explicit CWrittenFiles(CWrittenFilesRoom* pRoom = nullptr)
		: m_pRoom(pRoom != nullptr ? pRoom : &m_ownRoom), m_nFiles(0), m_nNameBytes(0)
	{
	}
	~CWrittenFiles()
	{
		m_pRoom->m_nFiles += m_nFiles;
		m_pRoom->m_nNameBytes += m_nNameBytes;
	}
	CWrittenFiles(const CWrittenFiles&) = delete;
	CWrittenFiles& operator=(const CWrittenFiles&) = delete;

	// Remembers that the file was written for strName, while there is room; a later entry's file
	// of the same identity takes its place, or, with no room for its name, leaves the file
	// forgotten rather than known by the earlier name.
	void Add(const SysFileIdentity& identity, const CString& strName);
	// The name the file was written for, or null when this run wrote no such file, or did not
	// remember it.
	const CString* Find(const SysFileIdentity& identity) const;

private:
	struct FILE_WRITTEN
	{
		SysFileIdentity identity = {};
		CString strName;  // empty: forgotten
		BOOL Matches(const SysFileIdentity& other) const { return SysIsSameFile(identity, other); }
	};

	CWrittenFilesRoom m_ownRoom;
	CWrittenFilesRoom* m_pRoom;
	std::size_t m_nFiles;  // drawn from the room
	std::size_t m_nNameBytes;
	CHashTable<FILE_WRITTEN> m_files;
};
