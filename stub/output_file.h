// COutputFile: one extracted file, written so that nothing is lost on failure.
//
// A name that is free is created exclusively and written directly. A name that is taken (by a
// file or a link) is written to a new temporary file in the same directory and renamed over
// it at Commit(), so that the old file stays whole until the new one is complete and a link
// is replaced, never written through. Whatever was created and not committed is removed when
// the object goes out of scope.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"

class COutputFile
{
public:
	// Nothing is created before the first Write.
	COutputFile(const CString& strDirectory, const CString& strName);
	~COutputFile();
	COutputFile(const COutputFile&) = delete;
	COutputFile& operator=(const COutputFile&) = delete;

	// After the first failure every further Write does nothing; Commit reports it.
	void Write(const void* pData, std::size_t nCount);
	// Returns 0 when the file is complete under its name, otherwise the system's error code
	// of the first failure, and nothing of the attempt is left.
	int Commit();

private:
	int Create();
	void Discard();

	CString m_strDirectory;
	CString m_strPath;  // the entry's file
	CString m_strMade;  // what this object created and has not committed: the entry's
						// file or a temporary one; empty when nothing
	SysFile m_hFile;
	BOOL m_bTried;      // Create was called
	BOOL m_bTemporary;  // the name was taken: m_strMade is a temporary file
	int m_nError;
};
