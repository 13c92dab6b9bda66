// CFile: a file opened by path for reading, over the platform's file handle.
//
// Read and Seek are virtual, so that the archive reader works over any class derived from
// CFile (the tests serve bytes from memory that way). Failures of the system raise a
// CFileException carrying the system's error code; Open alone reports by its result.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"

class CFile : public CObject
{
public:
	enum OpenFlags
	{
		modeRead = 0x0000,
		shareDenyNone = 0x0040,  // others may read, write and delete it meanwhile
		typeBinary = 0x8000
	};
	enum SeekPosition
	{
		begin = 0,
		current = 1,
		end = 2
	};

	CFile();
	// Reads through a handle opened elsewhere, which stays open when the object goes.
	explicit CFile(SysFile hFile);
	~CFile() override;
	CFile(const CFile&) = delete;
	CFile& operator=(const CFile&) = delete;

	// Opens an existing file for reading only, as SysOpenForRead does, or with shareDenyNone
	// as SysOpenForSharedRead does. On failure fills *pError (when given) with the system's
	// error code and the path, and returns FALSE. modeRead is the only access this class
	// offers; typeBinary, which callers pass as the framework's do, has no further effect, as
	// every file is read as bytes.
	virtual BOOL Open(LPCSTR pszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
	// One system read; returns the count delivered, 0 at the end of the file. A count of 0
	// returns 0 without calling the system.
	virtual UINT Read(void* lpBuf, UINT nCount);
	// Moves the position and returns the new one.
	virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
	virtual ULONGLONG GetLength() const;
	virtual ULONGLONG GetPosition() const;
	// The path it was opened by, which names it in reports.
	const CString& GetFilePath() const { return m_strFileName; }
	// Releases the handle; raises when the system reports that closing failed.
	virtual void Close();

protected:
	[[noreturn]] void ThrowOsError(int nOsError) const;
	// Raises the file's failure when a system call returned an error code (nonzero).
	void ThrowIfFailed(int nOsError) const
	{
		if (nOsError != 0)
			ThrowOsError(nOsError);
	}

	SysFile m_hFile;
	BOOL m_bCloseOnDelete;
	CString m_strFileName;
};

// Reads the nCount bytes at nPosition, in as many reads as that takes; FALSE when the file
// ends first. Raises the file's failures.
BOOL ReadFileAt(CFile& file, ULONGLONG nPosition, void* pData, UINT nCount);
