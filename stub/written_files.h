// CWrittenFiles: the files a run has put in place, known by their identity, each with the name
// of the entry it was written for. A name that the file system takes for one of them (letter
// case on a case-insensitive volume, a name cut by the system) is so told from a name of its
// own, whatever the file system's rule.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"
#include "stub/hash_table.h"

class CWrittenFiles
{
public:
	// Remembers that the file was written for strName; a later entry's file of the same
	// identity takes its place.
	void Add(const SysFileIdentity& identity, const CString& strName);
	// The name the file was written for, or null when this run wrote no such file.
	const CString* Find(const SysFileIdentity& identity) const;

private:
	struct FILE_WRITTEN
	{
		SysFileIdentity identity = {};
		CString strName;
		BOOL Matches(const SysFileIdentity& other) const { return SysIsSameFile(identity, other); }
	};

	CHashTable<FILE_WRITTEN> m_files;
};
