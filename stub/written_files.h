// CWrittenFiles: the files a run has put in place, known by their identity, each with the name
// of the entry it was written for. A name that the file system takes for one of them (letter
// case on a case-insensitive volume, a name cut by the system) is so told from a name of its
// own, whatever the file system's rule.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"

class CWrittenFiles
{
public:
	CWrittenFiles() : m_pSlots(nullptr), m_nSlots(0), m_nCount(0) {}
	~CWrittenFiles() { delete[] m_pSlots; }
	CWrittenFiles(const CWrittenFiles&) = delete;
	CWrittenFiles& operator=(const CWrittenFiles&) = delete;

	// Remembers that the file was written for strName; a later entry's file of the same
	// identity takes its place.
	void Add(const SysFileIdentity& identity, const CString& strName);
	// The name the file was written for, or null when this run wrote no such file.
	const CString* Find(const SysFileIdentity& identity) const;

private:
	struct SLOT
	{
		SysFileIdentity identity;
		CString strName;
		BOOL bUsed;
	};

	// The slot of the identity, or the free one where it would go. m_nSlots is a power of 2.
	std::size_t SlotOf(const SysFileIdentity& identity) const;
	void Grow();

	SLOT* m_pSlots;
	std::size_t m_nSlots;
	std::size_t m_nCount;
};
