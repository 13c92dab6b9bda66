// COutputFile: one extracted file, written so that nothing is lost on failure.
//
// A name that is free is created exclusively and written directly. A name that is taken (by a
// file or a link) is written to a new temporary file in the same folder and renamed over it
// at Commit(), so that the old file stays whole until the new one is complete and a link is
// replaced, never written through. Whatever was created and not committed is removed when
// the object goes out of scope.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"

// The names of the files that the stub and selfpack make before renaming them into place:
// "~sp" 8 hex digits ".tmp", short, so that a folder that holds a name of the longest length
// still takes it.
const int TEMPORARY_NAME_SIZE = 16;
// A new temporary name on each call.
void MakeTemporaryName(char (&szName)[TEMPORARY_NAME_SIZE]);
// Creates a new file for writing in the folder under a temporary name that nothing has,
// trying another while the one tried is taken, and puts the name into szName. Returns 0, or
// the system's error code, and then nothing was made.
int CreateTemporaryIn(SysFolder hFolder, char (&szName)[TEMPORARY_NAME_SIZE], SysFile* pFile);
// Whether the name is one that MakeTemporaryName gives, as a run that was killed leaves them
// behind.
BOOL IsTemporaryName(LPCSTR pszName);

class COutputFile
{
public:
	// Nothing is created before the first Write. The file is named pszName in hFolder; both
	// must outlive the object.
	COutputFile(SysFolder hFolder, LPCSTR pszName);
	~COutputFile();
	COutputFile(const COutputFile&) = delete;
	COutputFile& operator=(const COutputFile&) = delete;

	// After the first failure every further Write does nothing; Commit reports it.
	void Write(const void* pData, std::size_t nCount);
	// Returns 0 when the file is complete under its name, otherwise the system's error code
	// of the first failure (at its close too), and nothing of the attempt is left.
	int Commit();
	// Whether nothing was written because the name, already taken, is the short name of a
	// file whose own name is another (see SysGetStoredNameIn): replacing that file would
	// write an entry under a name the package does not hold.
	BOOL NamesAnotherFile() const { return m_bNamesAnotherFile; }

private:
	int Create();
	BOOL ReachesAnotherName();
	void Discard();
	// The name of the file this object created: the entry's or the temporary one.
	LPCSTR MadeName() const { return m_bTemporary ? m_szTemporary : m_pszName; }

	SysFolder m_hFolder;
	LPCSTR m_pszName;
	char m_szTemporary[TEMPORARY_NAME_SIZE];
	SysFile m_hFile;
	BOOL m_bTried;      // Create was called
	BOOL m_bMade;       // a file was created and is not yet committed
	BOOL m_bTemporary;  // the name was taken: the file made is the temporary one
	BOOL m_bNamesAnotherFile;
	int m_nError;
};
