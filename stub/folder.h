// CFolder: the folder that the run writes into, opened once. Every file the run makes,
// replaces or removes there is named relative to it, so that no path is walked again for
// each file and no per-file path is built.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"

class CFolder
{
public:
	CFolder() : m_hFolder(SYS_NO_FOLDER) {}
	~CFolder()
	{
		if (m_hFolder != SYS_NO_FOLDER)
			SysCloseFolder(m_hFolder);
	}
	CFolder(const CFolder&) = delete;
	CFolder& operator=(const CFolder&) = delete;

	// pszPath is empty for the current folder or ends with the separator. Returns 0, or the
	// system's error code.
	int Open(LPCSTR pszPath) { return SysOpenFolder(pszPath, &m_hFolder); }
	SysFolder GetHandle() const { return m_hFolder; }

private:
	SysFolder m_hFolder;
};
