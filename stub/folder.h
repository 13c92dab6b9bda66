// Owners of the system's handles, each closed when its owner goes out of scope or hands it
// on: CSysFileHolder for a file, CFolder for the folder that the run writes into, opened once. Every file the run
// makes, replaces or removes there is named relative to the folder, so that no path is walked
// again for each file and no per-file path is built.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"

template <typename THandle, THandle NO_HANDLE, void (*pfnClose)(THandle)>
class CSysHandleHolder
{
public:
	CSysHandleHolder() : m_hHandle(NO_HANDLE) {}
	~CSysHandleHolder() { Close(); }
	CSysHandleHolder(const CSysHandleHolder&) = delete;
	CSysHandleHolder& operator=(const CSysHandleHolder&) = delete;
	CSysHandleHolder(CSysHandleHolder&& other) noexcept : m_hHandle(other.m_hHandle) { other.m_hHandle = NO_HANDLE; }
	CSysHandleHolder& operator=(CSysHandleHolder&& other) noexcept
	{
		THandle hHandle = other.m_hHandle;
		other.m_hHandle = m_hHandle;
		m_hHandle = hHandle;
		return *this;
	}

	THandle GetHandle() const { return m_hHandle; }
	// Where an open function puts the handle it opens.
	THandle* Receive() { return &m_hHandle; }
	void Close()
	{
		if (m_hHandle != NO_HANDLE)
			pfnClose(m_hHandle);
		m_hHandle = NO_HANDLE;
	}

private:
	THandle m_hHandle;
};

// A failure to close a file that was only read tells nothing.
inline void CloseReadFile(SysFile hFile)
{
	SysClose(hFile);
}

typedef CSysHandleHolder<SysFile, SYS_NO_FILE, CloseReadFile> CSysFileHolder;

class CFolder : public CSysHandleHolder<SysFolder, SYS_NO_FOLDER, SysCloseFolder>
{
public:
	// pszPath is empty for the current folder or ends with the separator. Returns 0, or the
	// system's error code.
	int Open(LPCSTR pszPath) { return SysOpenFolder(pszPath, Receive()); }
};
