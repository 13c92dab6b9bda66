// The application framework's core, as far as the stub needs it: the base types, the
// program's allocator, CString and the exception classes.
//
// Failures are raised as pointers to exception objects and caught by pointer. A new
// exception belongs to whoever catches it, who disposes of it with Delete(). The one
// CMemoryException of the program is shared and never deleted (Delete() leaves it alone).
#pragma once

#include <cstddef>
#include <cstdint>

typedef int BOOL;
#define TRUE 1
#define FALSE 0

// The value of a macro as a string literal, so that a message spells a limit defined once.
#define AFX_STRINGIZE(value) AFX_STRINGIZE_TOKENS(value)
#define AFX_STRINGIZE_TOKENS(tokens) #tokens

typedef std::uint8_t BYTE;
typedef std::uint16_t WORD;
typedef std::uint32_t DWORD;
typedef unsigned int UINT;
typedef std::int32_t LONG;
typedef std::int64_t LONGLONG;
typedef std::uint64_t ULONGLONG;
typedef char* LPSTR;
typedef const char* LPCSTR;

// --- The program's allocator -------------------------------------------------------------

// Every allocation of the program goes through here. It either succeeds or raises the
// shared CMemoryException; it never yields a null block. A request of 0 bytes gets a
// distinct, valid block.
void* AfxAllocMemory(std::size_t nBytes);
void AfxFreeMemory(void* pBlock);

// Tests install a hook that decides, per request, whether the allocation may succeed; a
// FALSE result makes the allocator raise the memory failure. Returns the previous hook.
typedef BOOL (*AFX_ALLOC_HOOK)(std::size_t nBytes);
AFX_ALLOC_HOOK AfxSetAllocHook(AFX_ALLOC_HOOK pfnHook);

// A block from the program's allocator, released when the holder goes out of scope, so
// that a failure raised while the block is in use does not leak it.
class CHeapBlock
{
public:
	explicit CHeapBlock(std::size_t nBytes) : m_pData(static_cast<BYTE*>(AfxAllocMemory(nBytes))) {}
	~CHeapBlock() { AfxFreeMemory(m_pData); }
	CHeapBlock(const CHeapBlock&) = delete;
	CHeapBlock& operator=(const CHeapBlock&) = delete;

	BYTE* GetData() const { return m_pData; }

private:
	BYTE* m_pData;
};

// --- CString ------------------------------------------------------------------------------

// A counted 8-bit string that may hold zero bytes; always followed by a terminating zero.
// The empty string allocates nothing. Its length is an int: a text that would be longer (a
// sum of lengths past INT_MAX, a C string longer than that) or a negative length raises the
// memory failure, as memory the program cannot have.
class CString
{
public:
	CString();
	CString(LPCSTR psz);
	CString(LPCSTR pch, int nLength);
	CString(const CString& str);
	~CString();

	CString& operator=(const CString& str);
	CString& operator=(LPCSTR psz);
	CString& operator+=(LPCSTR psz);
	friend CString operator+(const CString& str, LPCSTR psz);

	int GetLength() const { return m_nDataLength; }
	BOOL IsEmpty() const { return m_nDataLength == 0; }
	operator LPCSTR() const { return m_pchData; }
	void Empty();

	// Replaces the content by nLength undefined characters and returns their storage,
	// nLength + 1 bytes with the terminating zero already in place.
	char* GetBufferSetLength(int nLength);

private:
	void Assign(LPCSTR pch, int nLength);

	char* m_pchData;
	int m_nDataLength;
};

// --- Exceptions ---------------------------------------------------------------------------

class CObject
{
public:
	virtual ~CObject() {}
	static void* operator new(std::size_t nBytes) { return AfxAllocMemory(nBytes); }
	static void operator delete(void* p) { AfxFreeMemory(p); }
};

class CException : public CObject
{
public:
	explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
	// Disposes of a caught exception; a shared one (m_bAutoDelete FALSE) stays.
	void Delete();
	// The reason in words, for the one line that reports the failure.
	virtual CString GetErrorMessage() const = 0;

	BOOL m_bAutoDelete;
};

class CMemoryException : public CException
{
public:
	CMemoryException() : CException(FALSE) {}
	CString GetErrorMessage() const override;
};

class CArchiveException : public CException
{
public:
	enum
	{
		none = 0,
		endOfFile = 3
	};
	explicit CArchiveException(int cause = none) : m_cause(cause) {}
	CString GetErrorMessage() const override;

	int m_cause;
};

class CFileException : public CException
{
public:
	enum
	{
		none = 0,
		genericException = 1
	};
	CFileException(int cause = none, LONG lOsError = 0, LPCSTR pszFileName = nullptr)
		: m_cause(cause), m_lOsError(lOsError), m_strFileName(pszFileName)
	{
	}
	// The system's reason for m_lOsError.
	CString GetErrorMessage() const override;

	int m_cause;
	LONG m_lOsError;
	CString m_strFileName;
};

[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowArchiveException(int cause);
[[noreturn]] void AfxThrowFileException(int cause, LONG lOsError, LPCSTR pszFileName = nullptr);

// The system's text for an error code of the platform layer.
CString AfxGetSystemErrorText(int nOsError);
