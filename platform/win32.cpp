// The platform layer on Windows, over the wide entry points of the Windows API: the program's
// UTF-8 text is converted to UTF-16 for every call and back for every answer, so that any
// name the system can hold works and no character is ever replaced by a question mark.
#include "framework/unicode.h"
#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>
// After windows.h, whose types it takes.
#include <bcrypt.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <io.h>

const char SYS_PATH_SEPARATOR = '\\';
const bool SYS_WINDOWS_FILE_NAMES = true;

namespace {

// The longest path the wide calls take, in units, without its terminating zero.
const std::size_t MAX_WIDE_PATH = 32767;
// The longest name, in bytes, of the Linux file systems that wine keeps a folder's files on.
const std::size_t MAX_UNIX_NAME_BYTES = 255;

HANDLE Handle(SysFile hFile)
{
	return reinterpret_cast<HANDLE>(hFile);
}

int LastError()
{
	DWORD nError = GetLastError();
	return nError != 0 ? static_cast<int>(nError) : ERROR_GEN_FAILURE;
}

// Bytes from malloc, aligned for any type, freed with the object. Unlike the framework's
// blocks it never raises: the layer reports a failed allocation as an error code, so that its
// callers' clean-up paths can rely on it.
class CMallocBlock
{
public:
	CMallocBlock() : m_pv(nullptr) {}
	~CMallocBlock() { std::free(m_pv); }
	CMallocBlock(const CMallocBlock&) = delete;
	CMallocBlock& operator=(const CMallocBlock&) = delete;

	// Room for nBytes, or null; the old block is gone.
	void* Allocate(std::size_t nBytes)
	{
		std::free(m_pv);
		m_pv = std::malloc(nBytes);
		return m_pv;
	}
	const void* Get() const { return m_pv; }

private:
	void* m_pv;
};

// A zero-terminated text on the heap, of UTF-16 units or of UTF-8 bytes.
template <typename CHAR>
class CHeapText
{
public:
	// Room for nLength characters and the zero; the old text is gone.
	CHAR* Allocate(std::size_t nLength) { return static_cast<CHAR*>(m_block.Allocate((nLength + 1) * sizeof(CHAR))); }
	const CHAR* Get() const { return static_cast<const CHAR*>(m_block.Get()); }

private:
	CMallocBlock m_block;
};
typedef CHeapText<wchar_t> CWideText;
typedef CHeapText<char> CUtf8Text;

int ToWide(const char* pch, std::size_t nLength, CWideText& text)
{
	wchar_t* pwch = text.Allocate(nLength);
	if (pwch == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	std::size_t nUnits = 0;
	if (!Utf8ToUtf16(pch, nLength, reinterpret_cast<std::uint16_t*>(pwch), &nUnits, true))
		return ERROR_NO_UNICODE_TRANSLATION;
	pwch[nUnits] = L'\0';
	return 0;
}

bool StartsWith(const wchar_t* pwsz, const wchar_t* pwszPrefix)
{
	return std::wcsncmp(pwsz, pwszPrefix, std::wcslen(pwszPrefix)) == 0;
}

// pszPath as the wide calls take it. A path too long for the plain form is made full, as the
// plain form would make it, and given the \\?\ form, which reaches the system's limit; a path
// beyond that limit is refused here, before the system could wrap its length.
int ToWidePath(const char* pszPath, CWideText& path)
{
	std::size_t nLength = std::strlen(pszPath);
	// Every unit takes at least one byte, so a longer text has more units than any path.
	if (nLength > UTF8_BYTES_PER_UTF16_UNIT * MAX_WIDE_PATH)
		return ERROR_FILENAME_EXCED_RANGE;
	int nError = ToWide(pszPath, nLength, path);
	if (nError != 0)
		return nError;
	std::size_t nUnits = std::wcslen(path.Get());
	if (nUnits < MAX_PATH || StartsWith(path.Get(), L"\\\\?\\"))
		return nUnits <= MAX_WIDE_PATH ? 0 : ERROR_FILENAME_EXCED_RANGE;

	DWORD nFull = GetFullPathNameW(path.Get(), 0, nullptr, nullptr);
	if (nFull == 0)
		return LastError();
	if (nFull > MAX_WIDE_PATH + 1)
		return ERROR_FILENAME_EXCED_RANGE;
	CWideText full;
	wchar_t* pwchFull = full.Allocate(nFull);
	if (pwchFull == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	if (GetFullPathNameW(path.Get(), nFull, pwchFull, nullptr) >= nFull)
		return ERROR_FILENAME_EXCED_RANGE;
	// Device paths keep their form; a share's path takes the UNC form.
	const wchar_t* pwszPrefix = L"\\\\?\\";
	const wchar_t* pwszRest = pwchFull;
	if (StartsWith(pwszRest, L"\\\\.\\") || StartsWith(pwszRest, L"\\\\?\\"))
		pwszPrefix = L"";
	else if (StartsWith(pwszRest, L"\\\\"))
	{
		pwszPrefix = L"\\\\?\\UNC\\";
		pwszRest += 2;
	}
	std::size_t nPrefix = std::wcslen(pwszPrefix);
	std::size_t nRest = std::wcslen(pwszRest);
	if (nPrefix + nRest > MAX_WIDE_PATH)
		return ERROR_FILENAME_EXCED_RANGE;
	wchar_t* pwch = path.Allocate(nPrefix + nRest);
	if (pwch == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	std::wcscpy(pwch, pwszPrefix);
	std::wcscpy(pwch + nPrefix, pwszRest);
	return 0;
}

// UTF-16 into a target of nSize bytes with its terminating zero, cut before a character
// that does not fit.
void ToUtf8(const wchar_t* pwch, std::size_t nUnits, char* pchTarget, std::size_t nSize)
{
	if (nSize == 0)
		return;
	std::size_t nBytes = Utf16ToUtf8(reinterpret_cast<const std::uint16_t*>(pwch), nUnits, pchTarget, nSize - 1);
	pchTarget[nBytes] = '\0';
}

int OpenExisting(const char* pszPath, DWORD nShareMode, SysFile* pFile)
{
	CWideText path;
	int nError = ToWidePath(pszPath, path);
	if (nError != 0)
		return nError;
	HANDLE h =
		CreateFileW(path.Get(), GENERIC_READ, nShareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return LastError();
	*pFile = reinterpret_cast<SysFile>(h);
	return 0;
}

}  // namespace

std::size_t SysGetModulePath(char* pchBuffer, std::size_t nSize)
{
	CWideText path;
	wchar_t* pwch = path.Allocate(MAX_WIDE_PATH);
	DWORD nUnits = pwch != nullptr ? GetModuleFileNameW(nullptr, pwch, MAX_WIDE_PATH + 1) : 0;
	if (nUnits == 0 || nUnits > MAX_WIDE_PATH)
		nUnits = 0;
	// Report a buffer that may not hold the whole path as too small, so that the caller grows
	// it; a unit takes at most three bytes.
	if (nSize <= UTF8_BYTES_PER_UTF16_UNIT * nUnits)
		return nSize;
	ToUtf8(pwch, nUnits, pchBuffer, nSize);
	return std::strlen(pchBuffer);
}

void SysSetQuietErrorMode()
{
	UINT nMode = SetErrorMode(0);
	SetErrorMode(nMode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

int SysOpenOwnImage(SysFile* pFile)
{
	CUtf8Text path;
	for (std::size_t nSize = MAX_PATH;; nSize *= 2)
	{
		char* pch = path.Allocate(nSize);
		if (pch == nullptr)
			return ERROR_NOT_ENOUGH_MEMORY;
		std::size_t nLength = SysGetModulePath(pch, nSize + 1);
		if (nLength == 0)
			return ERROR_FILE_NOT_FOUND;
		if (nLength <= nSize)
			break;
	}
	// The loader holds the file open and lets others read it.
	return SysOpenForSharedRead(path.Get(), pFile);
}

int SysOpenForRead(const char* pszPath, SysFile* pFile)
{
	return OpenExisting(pszPath, 0, pFile);
}

int SysOpenForSharedRead(const char* pszPath, SysFile* pFile)
{
	return OpenExisting(pszPath, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, pFile);
}

int SysRead(SysFile hFile, void* pBuffer, std::uint32_t nCount, std::uint32_t* pnRead)
{
	DWORD nRead = 0;
	if (!ReadFile(Handle(hFile), pBuffer, nCount, &nRead, nullptr))
	{
		// A pipe whose writer has closed it has come to its end.
		if (GetLastError() != ERROR_BROKEN_PIPE)
			return LastError();
		nRead = 0;
	}
	*pnRead = nRead;
	return 0;
}

int SysSeek(SysFile hFile, std::int64_t nOffset, SysSeekOrigin origin, std::uint64_t* pnPosition)
{
	static const DWORD kMethod[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
	// The high part is passed so that positions beyond 4 GiB work.
	LONG nHigh = static_cast<LONG>(nOffset >> 32);
	SetLastError(NO_ERROR);
	DWORD nLow = SetFilePointer(Handle(hFile), static_cast<LONG>(nOffset & 0xFFFFFFFF), &nHigh, kMethod[origin]);
	if (nLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
		return LastError();
	*pnPosition = (static_cast<std::uint64_t>(static_cast<DWORD>(nHigh)) << 32) | nLow;
	return 0;
}

int SysGetLength(SysFile hFile, std::uint64_t* pnLength)
{
	LARGE_INTEGER size;
	if (!GetFileSizeEx(Handle(hFile), &size))
		return LastError();
	*pnLength = static_cast<std::uint64_t>(size.QuadPart);
	return 0;
}

int SysClose(SysFile hFile)
{
	return CloseHandle(Handle(hFile)) ? 0 : LastError();
}

int SysCreateNew(const char* pszPath, SysFile* pFile)
{
	CWideText path;
	int nError = ToWidePath(pszPath, path);
	if (nError != 0)
		return nError;
	// A link or junction at the name is never followed: it makes the name taken.
	HANDLE h = CreateFileW(path.Get(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
		FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return LastError();
	*pFile = reinterpret_cast<SysFile>(h);
	return 0;
}

int SysWrite(SysFile hFile, const void* pData, std::size_t nCount)
{
	const char* pch = static_cast<const char*>(pData);
	while (nCount > 0)
	{
		DWORD nChunk = nCount > 0x40000000 ? 0x40000000 : static_cast<DWORD>(nCount);
		DWORD nWritten = 0;
		if (!WriteFile(Handle(hFile), pch, nChunk, &nWritten, nullptr))
			return LastError();
		if (nWritten == 0)
			return ERROR_DISK_FULL;
		pch += nWritten;
		nCount -= nWritten;
	}
	return 0;
}

int SysFlushToDisk(SysFile hFile)
{
	return FlushFileBuffers(Handle(hFile)) ? 0 : LastError();
}

int SysCheckClose(SysFile)
{
	return 0;
}

void SysStartFlushToDisk(SysFile)
{
}

int SysFlushFilesToDisk(const SysFile* phFiles, std::size_t nCount)
{
	for (std::size_t n = 0; n < nCount; ++n)
	{
		int nError = SysFlushToDisk(phFiles[n]);
		if (nError != 0)
			return nError;
	}
	return 0;
}

bool SysErrorIsExists(int nError)
{
	return nError == ERROR_FILE_EXISTS || nError == ERROR_ALREADY_EXISTS;
}

void SysErrorText(int nError, char* pchBuffer, std::size_t nSize)
{
	wchar_t wszText[512];
	DWORD nLength = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
		static_cast<DWORD>(nError), 0, wszText, sizeof wszText / sizeof wszText[0], nullptr);
	if (nLength == 0)
	{
		std::snprintf(pchBuffer, nSize, "system error %d", nError);
		return;
	}
	// The system's text ends with a line break and often a full stop; one line wants neither.
	while (nLength > 0 &&
		(wszText[nLength - 1] == L'\r' || wszText[nLength - 1] == L'\n' || wszText[nLength - 1] == L'.' ||
			wszText[nLength - 1] == L' '))
		--nLength;
	ToUtf8(wszText, nLength, pchBuffer, nSize);
}

// NT's listing of a folder, which mingw-w64's headers leave out.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE hFile, HANDLE hEvent, PVOID pApcRoutine, PVOID pApcContext,
	PIO_STATUS_BLOCK pStatus, PVOID pInformation, ULONG nLength, FILE_INFORMATION_CLASS informationClass,
	BOOLEAN bSingleEntry, PUNICODE_STRING pFileName, BOOLEAN bRestartScan);

namespace {

HANDLE FolderHandle(SysFolder hFolder)
{
	return reinterpret_cast<HANDLE>(hFolder);
}

// A name of the folder as NT's calls take it, or an error for a name that would reach beyond
// the folder or that NT cannot hold.
int ToNtName(const char* pszName, CWideText& name, UNICODE_STRING* pString)
{
	if (*pszName == '\0' || std::strpbrk(pszName, "\\/") != nullptr)
		return ERROR_INVALID_NAME;
	int nError = ToWide(pszName, std::strlen(pszName), name);
	if (nError != 0)
		return nError;
	std::size_t nBytes = std::wcslen(name.Get()) * sizeof(wchar_t);
	if (nBytes > 0xFFFE)
		return ERROR_FILENAME_EXCED_RANGE;
	pString->Buffer = const_cast<wchar_t*>(name.Get());
	pString->Length = static_cast<USHORT>(nBytes);
	pString->MaximumLength = static_cast<USHORT>(nBytes);
	return 0;
}

// Opens or creates the file pszName in the folder relative to the folder's handle (NT's own
// call: the Win32 calls take only paths), so that no path is walked again and the name stays
// in the folder that was opened, whatever happens to its path meanwhile. nOptions adds to
// NT's create options; with FILE_OPEN_REPARSE_POINT a link is the file, never followed.
int OpenIn(SysFolder hFolder, const char* pszName, ACCESS_MASK nAccess, ULONG nShare, ULONG nDisposition,
	ULONG nOptions, HANDLE* ph)
{
	CWideText name;
	UNICODE_STRING ntName;
	int nError = ToNtName(pszName, name, &ntName);
	if (nError != 0)
		return nError;
	OBJECT_ATTRIBUTES attributes;
	InitializeObjectAttributes(&attributes, &ntName, OBJ_CASE_INSENSITIVE, FolderHandle(hFolder), nullptr);
	IO_STATUS_BLOCK status;
	NTSTATUS nStatus = NtCreateFile(ph, nAccess | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL,
		nShare, nDisposition, nOptions | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
	if (nStatus < 0)
	{
		*ph = INVALID_HANDLE_VALUE;
		nError = static_cast<int>(RtlNtStatusToDosError(nStatus));
		// A new name in a folder held open is found not to be there only where the file system
		// cannot hold it: wine's Linux one holds 255 bytes of UTF-8, fewer than a name may have.
		if (nDisposition == FILE_CREATE && (nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND) &&
			std::strlen(pszName) > MAX_UNIX_NAME_BYTES)
			return ERROR_FILENAME_EXCED_RANGE;
		return nError;
	}
	return 0;
}

int OpenFileIn(SysFolder hFolder, const char* pszName, ACCESS_MASK nAccess, ULONG nShare, ULONG nDisposition,
	ULONG nOptions, SysFile* pFile)
{
	HANDLE h = INVALID_HANDLE_VALUE;
	int nError = OpenIn(hFolder, pszName, nAccess, nShare, nDisposition, nOptions | FILE_NON_DIRECTORY_FILE, &h);
	if (nError == 0)
		*pFile = reinterpret_cast<SysFile>(h);
	return nError;
}

const ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The access and sharing of a file that one handle holds from its creation to its removal.
const ACCESS_MASK HELD_ACCESS = GENERIC_READ | GENERIC_WRITE | DELETE;
const ULONG HELD_SHARING = FILE_SHARE_READ;

// Gives the open file h the name pszTo in the folder, replacing a file (or link) of that name
// where bReplace, else failing on it.
int RenameIn(HANDLE h, SysFolder hFolder, const char* pszTo, BOOLEAN bReplace = TRUE)
{
	CWideText name;
	UNICODE_STRING ntName;
	int nError = ToNtName(pszTo, name, &ntName);
	if (nError != 0)
		return nError;
	std::size_t nSize = sizeof(FILE_RENAME_INFORMATION) + ntName.Length;
	FILE_RENAME_INFORMATION* pInfo = static_cast<FILE_RENAME_INFORMATION*>(std::calloc(1, nSize));
	if (pInfo == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	pInfo->ReplaceIfExists = bReplace;
	pInfo->RootDirectory = FolderHandle(hFolder);
	pInfo->FileNameLength = ntName.Length;
	std::memcpy(pInfo->FileName, ntName.Buffer, ntName.Length);
	IO_STATUS_BLOCK status;
	NTSTATUS nStatus = NtSetInformationFile(h, &status, pInfo, static_cast<ULONG>(nSize), FileRenameInformation);
	std::free(pInfo);
	return nStatus < 0 ? static_cast<int>(RtlNtStatusToDosError(nStatus)) : 0;
}

// Hands each name of the listing to pfnEntry, in batches of entries that fill the buffer.
int ListBatches(HANDLE hListing, char* pchBuffer, DWORD nBufferSize, char* pchName, std::size_t nNameSize,
	SysFolderEntryFunction pfnEntry, void* pContext)
{
	for (FILE_INFO_BY_HANDLE_CLASS infoClass = FileIdBothDirectoryRestartInfo;; infoClass = FileIdBothDirectoryInfo)
	{
		if (!GetFileInformationByHandleEx(hListing, infoClass, pchBuffer, nBufferSize))
			return GetLastError() == ERROR_NO_MORE_FILES ? 0 : LastError();
		for (const char* pch = pchBuffer;;)
		{
			const FILE_ID_BOTH_DIR_INFO* pInfo = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(pch);
			std::size_t nUnits = pInfo->FileNameLength / sizeof(wchar_t);
			bool bDots = (nUnits == 1 && pInfo->FileName[0] == L'.') ||
				(nUnits == 2 && pInfo->FileName[0] == L'.' && pInfo->FileName[1] == L'.');
			DWORD nAttributes = pInfo->FileAttributes;
			SysEntryKind kind = (nAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? SYS_ENTRY_LINK
				: (nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0                   ? SYS_ENTRY_FOLDER
				: (nAttributes & FILE_ATTRIBUTE_DEVICE) != 0                      ? SYS_ENTRY_OTHER
																				  : SYS_ENTRY_FILE;
			ToUtf8(pInfo->FileName, nUnits, pchName, nNameSize);
			if (!bDots && !pfnEntry(pContext, pchName, kind))
				return 0;
			if (pInfo->NextEntryOffset == 0)
				break;
			pch += pInfo->NextEntryOffset;
		}
	}
}

// Deletes the open file h itself, whatever its name names now.
int RemoveOpen(HANDLE h)
{
	FILE_DISPOSITION_INFO info = {TRUE};
	return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) ? 0 : LastError();
}

}  // namespace

int SysOpenFolder(const char* pszPath, SysFolder* pFolder)
{
	CWideText path;
	int nError = ToWidePath(*pszPath != '\0' ? pszPath : ".", path);
	if (nError != 0)
		return nError;
	HANDLE h = CreateFileW(path.Get(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
		SHARE_ALL, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return LastError();
	BY_HANDLE_FILE_INFORMATION info;
	if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
	{
		CloseHandle(h);
		return ERROR_DIRECTORY;
	}
	*pFolder = reinterpret_cast<SysFolder>(h);
	return 0;
}

void SysCloseFolder(SysFolder hFolder)
{
	CloseHandle(FolderHandle(hFolder));
}

namespace {

// Opens or makes (nDisposition) the folder pszName in hParent with the access nAccess, never
// through a reparse point: one that was there is refused as no folder, as anything else is.
int OpenFolderIn(SysFolder hParent, const char* pszName, ACCESS_MASK nAccess, ULONG nDisposition, SysFolder* pFolder)
{
	HANDLE h = INVALID_HANDLE_VALUE;
	int nError =
		OpenIn(hParent, pszName, nAccess, SHARE_ALL, nDisposition, FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &h);
	if (nError != 0)
		return nError;
	FILE_BASIC_INFO info;
	if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
		nError = LastError();
	else if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
		(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
		nError = ERROR_DIRECTORY;
	if (nError != 0)
	{
		CloseHandle(h);
		return nError;
	}
	*pFolder = reinterpret_cast<SysFolder>(h);
	return 0;
}

}  // namespace

int SysOpenFolderIn(SysFolder hFolder, const char* pszName, SysFolder* pFolder)
{
	// The reparse point itself is opened, never what it leads to, and then refused.
	return OpenFolderIn(
		hFolder, pszName, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, FILE_OPEN, pFolder);
}

namespace {

int ModeAndTimeOf(HANDLE h, SysModeAndTime* pAttributes)
{
	FILE_BASIC_INFO info;
	if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info))
		return LastError();
	// From 100-nanosecond ticks since 1601 to seconds and nanoseconds since 1970, rounded down.
	const std::int64_t TICKS_BEFORE_1970 = 116444736000000000LL;
	const std::int64_t TICKS_PER_SECOND = 10000000;
	const std::int64_t nTicks = info.LastWriteTime.QuadPart - TICKS_BEFORE_1970;
	std::int64_t nSeconds = nTicks / TICKS_PER_SECOND;
	std::int64_t nRest = nTicks % TICKS_PER_SECOND;
	if (nRest < 0)
	{
		--nSeconds;
		nRest += TICKS_PER_SECOND;
	}
	pAttributes->nSeconds = nSeconds;
	pAttributes->nNanoseconds = static_cast<std::uint32_t>(nRest * 100);
	pAttributes->bMode = false;
	pAttributes->nMode = 0;
	return 0;
}

}  // namespace

int SysGetModeAndTime(SysFile hFile, SysModeAndTime* pAttributes)
{
	return ModeAndTimeOf(Handle(hFile), pAttributes);
}

int SysGetFolderModeAndTime(SysFolder hFolder, SysModeAndTime* pAttributes)
{
	return ModeAndTimeOf(FolderHandle(hFolder), pAttributes);
}

int SysOpenForReadIn(SysFolder hFolder, const char* pszName, SysFile* pFile)
{
	return OpenFileIn(hFolder, pszName, GENERIC_READ, 0, FILE_OPEN, 0, pFile);
}

int SysOpenForSharedReadIn(SysFolder hFolder, const char* pszName, SysFile* pFile)
{
	return OpenFileIn(hFolder, pszName, GENERIC_READ, SHARE_ALL, FILE_OPEN, 0, pFile);
}

int SysCreateNewIn(SysFolder hFolder, const char* pszName, SysFile* pFile, std::uint32_t)
{
	// With the right to delete it, so that the holder alone renames or removes it by its handle.
	return OpenFileIn(hFolder, pszName, GENERIC_WRITE | DELETE, 0, FILE_CREATE, FILE_OPEN_REPARSE_POINT, pFile);
}

int SysTakeAccessOfIn(SysFile, SysFolder, const char*, bool)
{
	// A new file takes the access its folder passes on, as SysTakeAccessOfIn says.
	return 0;
}

namespace {

// The access of a folder the run writes in and gives its time; of one it made, also to remove
// it where nothing of it is kept.
const ACCESS_MASK FOLDER_ACCESS = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// The time as Windows counts it: 100 ns since 1601-01-01 UTC.
int FileTimeOf(const SysFileTime& time, LARGE_INTEGER* pValue)
{
	const std::int64_t nFrom1601 = 11644473600LL;
	if (time.nSeconds < -nFrom1601 || time.nSeconds > INT64_MAX / 10000000 - nFrom1601)
		return ERROR_INVALID_PARAMETER;
	pValue->QuadPart = (time.nSeconds + nFrom1601) * 10000000 + time.nNanoseconds / 100;
	return 0;
}

// Sets the last write time of what h holds, and no other of its times or attributes.
int SetWriteTime(HANDLE h, const SysFileTime& time)
{
	FILE_BASIC_INFO info = {};
	int nError = FileTimeOf(time, &info.LastWriteTime);
	if (nError == 0 && !SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info))
		nError = LastError();
	return nError;
}

}  // namespace

int SysMakeFolderIn(SysFolder hParent, const char* pszName, SysFolder* pFolder)
{
	return OpenFolderIn(hParent, pszName, FOLDER_ACCESS | DELETE, FILE_CREATE, pFolder);
}

int SysOpenFolderToWriteIn(SysFolder hParent, const char* pszName, SysFolder* pFolder)
{
	// A folder of another's, whose attributes this user may not change, is still written in:
	// only its time, if the package gives one, then fails.
	const int nError = OpenFolderIn(hParent, pszName, FOLDER_ACCESS, FILE_OPEN, pFolder);
	if (nError != ERROR_ACCESS_DENIED)
		return nError;
	return OpenFolderIn(hParent, pszName, FOLDER_ACCESS & ~FILE_WRITE_ATTRIBUTES, FILE_OPEN, pFolder);
}

bool SysErrorIsNotFolder(int nError)
{
	return nError == ERROR_DIRECTORY;
}

int SysRemoveEmptyFolderIn(SysFolder, const char*, SysFolder hFolder)
{
	return RemoveOpen(FolderHandle(hFolder));
}

int SysSetFileTime(SysFile hFile, const SysFileTime& time)
{
	return SetWriteTime(Handle(hFile), time);
}

int SysSetFolderAttributes(SysFolder hFolder, std::uint32_t, const SysFileTime* pTime)
{
	return pTime != nullptr ? SetWriteTime(FolderHandle(hFolder), *pTime) : 0;
}

int SysRenameOverIn(SysFolder hFolder, const char* pszFrom, const char* pszTo)
{
	SysFile hFrom = SYS_NO_FILE;
	int nError = OpenFileIn(hFolder, pszFrom, DELETE, SHARE_ALL, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &hFrom);
	if (nError != 0)
		return nError;
	nError = RenameIn(Handle(hFrom), hFolder, pszTo);
	CloseHandle(Handle(hFrom));
	return nError;
}

int SysRemoveIn(SysFolder hFolder, const char* pszName)
{
	// The link itself, never what it points to.
	SysFile hFile = SYS_NO_FILE;
	int nError = OpenFileIn(hFolder, pszName, DELETE, SHARE_ALL, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &hFile);
	if (nError != 0)
		return nError;
	nError = RemoveOpen(Handle(hFile));
	CloseHandle(Handle(hFile));
	return nError;
}

int SysCreateUnnamedIn(SysFolder, SysFile* pFile, std::uint32_t)
{
	// Every file here has a name from its making on.
	*pFile = SYS_NO_FILE;
	return 0;
}

int SysLinkUnnamedIn(SysFile, SysFolder, const char*)
{
	return ERROR_NOT_SUPPORTED;
}

namespace {

// A handle of its own on the folder (the empty name relative to it), for one listing: a
// listing's filter and its place hold for the handle they were first given to.
int OpenListing(SysFolder hFolder, HANDLE* phListing)
{
	UNICODE_STRING noName = {0, 0, nullptr};
	OBJECT_ATTRIBUTES attributes;
	InitializeObjectAttributes(&attributes, &noName, 0, FolderHandle(hFolder), nullptr);
	IO_STATUS_BLOCK status;
	NTSTATUS nStatus = NtCreateFile(phListing, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, &status, nullptr, 0,
		SHARE_ALL, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
	return nStatus < 0 ? static_cast<int>(RtlNtStatusToDosError(nStatus)) : 0;
}

}  // namespace

int SysGetStoredNameIn(SysFolder hFolder, const char* pszName, char* pchTarget, std::size_t nSize, bool* pbShortName)
{
	CWideText name;
	UNICODE_STRING ntName;
	int nError = ToNtName(pszName, name, &ntName);
	if (nError != 0)
		return nError;
	HANDLE hListing = INVALID_HANDLE_VALUE;
	nError = OpenListing(hFolder, &hListing);
	if (nError != 0)
		return nError;
	IO_STATUS_BLOCK status;
	NTSTATUS nStatus;
	// Without a wildcard in the name (which no name written holds) the listing finds the one
	// entry that the name reaches, by its long name or its short one, and gives both.
	const std::size_t nInfoSize = sizeof(FILE_BOTH_DIR_INFORMATION) + MAX_WIDE_PATH * sizeof(wchar_t);
	FILE_BOTH_DIR_INFORMATION* pInfo = static_cast<FILE_BOTH_DIR_INFORMATION*>(std::malloc(nInfoSize));
	if (pInfo == nullptr)
		nError = ERROR_NOT_ENOUGH_MEMORY;
	else
	{
		nStatus = NtQueryDirectoryFile(hListing, nullptr, nullptr, nullptr, &status, pInfo,
			static_cast<ULONG>(nInfoSize), FileBothDirectoryInformation, TRUE, &ntName, TRUE);
		if (nStatus < 0)
			nError = static_cast<int>(RtlNtStatusToDosError(nStatus));
		else
		{
			ToUtf8(pInfo->FileName, pInfo->FileNameLength / sizeof(wchar_t), pchTarget, nSize);
			if (pbShortName != nullptr)
			{
				const int nShortUnits =
					static_cast<int>(static_cast<unsigned char>(pInfo->ShortNameLength) / sizeof(wchar_t));
				*pbShortName = nShortUnits != 0 &&
					CompareStringOrdinal(pInfo->ShortName, nShortUnits, ntName.Buffer,
						static_cast<int>(ntName.Length / sizeof(wchar_t)), TRUE) == CSTR_EQUAL;
			}
		}
	}
	std::free(pInfo);
	CloseHandle(hListing);
	return nError;
}

int SysGetNameKeptIn(SysFolder, const char*, SysFile hFile, char* pchTarget, std::size_t nSize)
{
	const std::size_t nInfoSize = sizeof(FILE_NAME_INFO) + MAX_WIDE_PATH * sizeof(wchar_t);
	CMallocBlock block;
	FILE_NAME_INFO* pInfo = static_cast<FILE_NAME_INFO*>(block.Allocate(nInfoSize));
	if (pInfo == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	if (!GetFileInformationByHandleEx(Handle(hFile), FileNameInfo, pInfo, static_cast<DWORD>(nInfoSize)))
		return LastError();
	// The path from the volume's root: its last part is the file's name.
	const std::size_t nUnits = pInfo->FileNameLength / sizeof(wchar_t);
	std::size_t nStart = nUnits;
	while (nStart > 0 && pInfo->FileName[nStart - 1] != L'\\')
		--nStart;
	ToUtf8(pInfo->FileName + nStart, nUnits - nStart, pchTarget, nSize);
	return 0;
}

int SysListFolder(SysFolder hFolder, SysFolderEntryFunction pfnEntry, void* pContext)
{
	// In batches that fill the buffer, whose entries malloc aligns as they need.
	const DWORD nBufferSize = 64 * 1024;
	CMallocBlock batch;
	char* pchBuffer = static_cast<char*>(batch.Allocate(nBufferSize));
	char szName[UTF8_BYTES_PER_UTF16_UNIT * 255 + 1];
	if (pchBuffer == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	HANDLE hListing = INVALID_HANDLE_VALUE;
	int nError = OpenListing(hFolder, &hListing);
	if (nError != 0)
		return nError;
	nError = ListBatches(hListing, pchBuffer, nBufferSize, szName, sizeof szName, pfnEntry, pContext);
	CloseHandle(hListing);
	return nError;
}

const char* const SYS_ORIGIN_MARK_SUFFIX = ":Zone.Identifier";

bool SysErrorIsNoOriginMark(SysFolder hFolder, int nError)
{
	if (nError == ERROR_FILE_NOT_FOUND)
		return true;
	// A volume without named streams takes a stream's name for an invalid file name.
	if (nError != ERROR_INVALID_NAME && nError != ERROR_INVALID_PARAMETER && nError != ERROR_NOT_SUPPORTED)
		return false;
	DWORD nFlags = 0;
	return GetVolumeInformationByHandleW(FolderHandle(hFolder), nullptr, 0, nullptr, nullptr, &nFlags, nullptr, 0) &&
		(nFlags & FILE_NAMED_STREAMS) == 0;
}

std::uint32_t SysGetProcessId()
{
	return GetCurrentProcessId();
}

int SysGetRandomBytes(void* pBuffer, std::size_t nCount)
{
	if (nCount > ULONG_MAX)
		return ERROR_INVALID_PARAMETER;
	NTSTATUS nStatus = BCryptGenRandom(
		nullptr, static_cast<PUCHAR>(pBuffer), static_cast<ULONG>(nCount), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
	return nStatus < 0 ? static_cast<int>(RtlNtStatusToDosError(nStatus)) : 0;
}

std::size_t SysRaiseOpenFileLimit()
{
	// Windows bounds a process's handles by its memory alone; a generous number stands for that.
	return 16384;
}

bool SysIsTerminal(std::FILE* pStream)
{
	return _isatty(_fileno(pStream)) != 0;
}

bool SysWriteText(std::FILE* pStream, const char* pchText, std::size_t nCount)
{
	// The run is ending: a line could wait for good on a pipe that nobody reads.
	if (SysInterruption() != 0)
		return false;
	// Whether a standard stream is a console is asked once: a long listing to a file makes no
	// call per line.
	static int s_anConsole[3] = {-1, -1, -1};
	int nFile = _fileno(pStream);
	BOOL bStandard = nFile >= 0 && nFile <= 2;
	int nConsole = bStandard ? s_anConsole[nFile] : -1;
	HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(nFile));
	if (nConsole < 0)
	{
		DWORD nMode = 0;
		nConsole = h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &nMode) ? 1 : 0;
		if (bStandard)
			s_anConsole[nFile] = nConsole;
	}
	if (nConsole == 0 || nCount > INT_MAX)
		return std::fwrite(pchText, 1, nCount, pStream) == nCount;
	// What the stream holds still goes first. A byte that is no UTF-8 shows as U+FFFD.
	std::fflush(pStream);
	CWideText text;
	wchar_t* pwch = text.Allocate(nCount);
	if (pwch == nullptr)
		return false;
	int nUnits = MultiByteToWideChar(CP_UTF8, 0, pchText, static_cast<int>(nCount), pwch, static_cast<int>(nCount));
	for (int nDone = 0; nDone < nUnits;)
	{
		DWORD nWritten = 0;
		if (!WriteConsoleW(h, pwch + nDone, static_cast<DWORD>(nUnits - nDone), &nWritten, nullptr) || nWritten == 0)
			return false;
		nDone += static_cast<int>(nWritten);
	}
	return true;
}

int SysGetStandardInput(SysFile* pFile)
{
	HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
	if (h == INVALID_HANDLE_VALUE)
		return LastError();
	if (h == nullptr)
		return ERROR_INVALID_HANDLE;
	*pFile = reinterpret_cast<SysFile>(h);
	return 0;
}

int SysCreateTemporary(const char* pszName, SysFile* pFile)
{
	// The folder ends with a backslash and takes at most MAX_PATH units.
	wchar_t wszFolder[MAX_PATH + 1];
	DWORD nUnits = GetTempPathW(MAX_PATH + 1, wszFolder);
	if (nUnits == 0)
		return LastError();
	if (nUnits > MAX_PATH)
		return ERROR_FILENAME_EXCED_RANGE;
	CWideText name;
	int nError = ToWide(pszName, std::strlen(pszName), name);
	if (nError != 0)
		return nError;
	// Temporary names are short.
	wchar_t wszPath[MAX_PATH + 1 + 32];
	if (std::wcslen(name.Get()) > 32)
		return ERROR_FILENAME_EXCED_RANGE;
	std::wcscpy(wszPath, wszFolder);
	std::wcscat(wszPath, name.Get());
	HANDLE h = CreateFileW(wszPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
		FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return LastError();
	*pFile = reinterpret_cast<SysFile>(h);
	return 0;
}

const bool SYS_NARROW_NAMES_DECODED = true;

namespace {

int DecodeByCodePage(UINT nCodePage, const char* pchText, std::size_t nLength, char* pchTarget, std::size_t* pnWritten)
{
	*pnWritten = 0;
	if (nLength > INT_MAX)
		return ERROR_FILENAME_EXCED_RANGE;
	// Each character takes at least one byte, so a unit per byte suffices; and a unit takes
	// at most three bytes of UTF-8.
	CWideText text;
	wchar_t* pwch = text.Allocate(nLength);
	if (pwch == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	int nUnits = MultiByteToWideChar(
		nCodePage, MB_ERR_INVALID_CHARS, pchText, static_cast<int>(nLength), pwch, static_cast<int>(nLength));
	if (nUnits <= 0)
		return LastError();
	*pnWritten = Utf16ToUtf8(reinterpret_cast<const std::uint16_t*>(pwch), static_cast<std::size_t>(nUnits), pchTarget,
		SYS_DECODED_BYTES_PER_BYTE * nLength);
	return 0;
}

}  // namespace

int SysDecodeNarrowName(const char* pchName, std::size_t nLength, char* pchTarget, std::size_t* pnWritten)
{
	return DecodeByCodePage(CP_ACP, pchName, nLength, pchTarget, pnWritten);
}

int SysDecodeOemText(const char* pchText, std::size_t nLength, char* pchTarget, std::size_t* pnWritten)
{
	return DecodeByCodePage(CP_OEMCP, pchText, nLength, pchTarget, pnWritten);
}

std::size_t SysWideArgumentToUtf8(const wchar_t* pwszArgument, char* pchTarget, std::size_t nSize)
{
	int nBytes = WideCharToMultiByte(
		CP_UTF8, 0, pwszArgument, -1, pchTarget, static_cast<int>(nSize < INT_MAX ? nSize : INT_MAX), nullptr, nullptr);
	return nBytes > 0 ? static_cast<std::size_t>(nBytes) : 0;
}

namespace {

volatile LONG s_nInterruption = 0;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI RecordInterruption(DWORD nEvent)
{
	if (nEvent != CTRL_C_EVENT && nEvent != CTRL_BREAK_EVENT)
		return FALSE;
	// The first request is the one the program ends by; later ones change nothing, so that
	// none cuts the clean-up short.
	InterlockedCompareExchange(&s_nInterruption, static_cast<LONG>(nEvent) + 1, 0);
	return TRUE;
}

}  // namespace

void SysCatchInterrupts()
{
	SetConsoleCtrlHandler(RecordInterruption, TRUE);
}

int SysInterruption()
{
	return static_cast<int>(InterlockedCompareExchange(&s_nInterruption, 0, 0));
}

void SysEndIfInterrupted()
{
	if (SysInterruption() != 0)
		ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

namespace {

SysFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info)
{
	return {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

int SysGetFileIdentity(SysFile hFile, SysFileIdentity* pIdentity)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (!GetFileInformationByHandle(Handle(hFile), &info))
		return LastError();
	*pIdentity = IdentityOf(info);
	return 0;
}

int SysGetFolderIdentity(SysFolder hFolder, SysFileIdentity* pIdentity)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (!GetFileInformationByHandle(FolderHandle(hFolder), &info))
		return LastError();
	*pIdentity = IdentityOf(info);
	return 0;
}

int SysGetNewFileIdentity(SysFile hFile, std::uint64_t nVolume, SysFileIdentity* pIdentity)
{
	// The index that GetFileInformationByHandle gives as nFileIndexHigh and nFileIndexLow.
	FILE_INTERNAL_INFORMATION info;
	IO_STATUS_BLOCK status;
	NTSTATUS nStatus = NtQueryInformationFile(Handle(hFile), &status, &info, sizeof info, FileInternalInformation);
	if (nStatus < 0)
		return static_cast<int>(RtlNtStatusToDosError(nStatus));
	*pIdentity = {nVolume, static_cast<std::uint64_t>(info.IndexNumber.QuadPart)};
	return 0;
}

int SysGetFileIdentityIn(SysFolder hFolder, const char* pszName, SysFileIdentity* pIdentity)
{
	// Its attributes alone, so that no sharing of anyone else's stands in the way.
	HANDLE h = INVALID_HANDLE_VALUE;
	int nError = OpenIn(hFolder, pszName, FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &h);
	if (nError != 0)
		return nError;
	nError = SysGetFileIdentity(reinterpret_cast<SysFile>(h), pIdentity);
	CloseHandle(h);
	return nError;
}

int SysIsReadOnlyIn(SysFolder hFolder, const char* pszName, bool* pbReadOnly)
{
	HANDLE h = INVALID_HANDLE_VALUE;
	int nError = OpenIn(hFolder, pszName, FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN, FILE_OPEN_REPARSE_POINT, &h);
	if (nError != 0)
		return nError;
	BY_HANDLE_FILE_INFORMATION info;
	if (GetFileInformationByHandle(h, &info))
		*pbReadOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
	else
		nError = LastError();
	CloseHandle(h);
	return nError;
}

bool SysErrorIsNameTooLong(int nError)
{
	return nError == ERROR_FILENAME_EXCED_RANGE;
}

std::uint32_t SysUpperCaseOf(std::uint32_t ch)
{
	// Beyond the Basic Multilingual Plane no letter has a capital that names fold.
	if (ch >= 0x10000 || (ch >= 0xD800 && ch < 0xE000))
		return ch;
	wchar_t chUpper = static_cast<wchar_t>(ch);
	const wchar_t chIn = chUpper;
	if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &chIn, 1, &chUpper, 1, nullptr, nullptr, 0) != 1)
		return ch;
	return static_cast<std::uint32_t>(chUpper);
}

int SysMayCreateIn(SysFolder)
{
	return 0;
}

int SysFolderHoldsEveryName(SysFolder hFolder, bool* pbEvery)
{
	*pbEvery = false;
	// Wine keeps each name on a volume of its host, which may take fewer (255 bytes of UTF-8).
	if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
		return 0;
	wchar_t szSystem[MAX_PATH + 1];
	if (!GetVolumeInformationByHandleW(FolderHandle(hFolder), nullptr, 0, nullptr, nullptr, nullptr, szSystem,
			sizeof szSystem / sizeof szSystem[0]))
		return LastError();
	*pbEvery = lstrcmpiW(szSystem, L"NTFS") == 0 || lstrcmpiW(szSystem, L"ReFS") == 0;
	return 0;
}

int SysFolderTellsNamesApart(SysFolder, bool* pbApart)
{
	*pbApart = false;
	return 0;
}

int SysCreatePrivateIn(SysFolder hFolder, const char* pszName, SysFile* pFile)
{
	return OpenFileIn(hFolder, pszName, HELD_ACCESS, HELD_SHARING, FILE_CREATE, FILE_OPEN_REPARSE_POINT, pFile);
}

int SysRemoveHeldIn(SysFolder, const char*, SysFile hFile, bool* pbReplaced)
{
	// Nobody else can have renamed or removed it while it was held, and the handle deletes the
	// file itself, never whatever its name may name.
	*pbReplaced = false;
	return RemoveOpen(Handle(hFile));
}

int SysRenameHeldIn(SysFolder hFolder, const char*, SysFile hFile, const char* pszTo, bool* pbReplaced)
{
	*pbReplaced = false;
	// Windows keeps a read-only file from being replaced, wine does not: asked first, so that
	// the user's file stays wherever this runs.
	bool bReadOnly = false;
	if (SysIsReadOnlyIn(hFolder, pszTo, &bReadOnly) == 0 && bReadOnly)
		return ERROR_ACCESS_DENIED;  // what Windows says of it
	return RenameIn(Handle(hFile), hFolder, pszTo);
}

int SysRenameHeldToNewIn(SysFolder hFolder, const char*, SysFile hFile, const char* pszTo, bool* pbReplaced)
{
	*pbReplaced = false;
	return RenameIn(Handle(hFile), hFolder, pszTo, FALSE);
}

int SysLockFolderForRun(SysFolder, SysFile* pLock)
{
	*pLock = SYS_NO_FILE;
	return 0;
}

int SysOpenToRemoveIn(SysFolder hFolder, const char* pszName, SysFile* pFile)
{
	int nError =
		OpenFileIn(hFolder, pszName, GENERIC_READ | DELETE, SHARE_ALL, FILE_OPEN, FILE_OPEN_REPARSE_POINT, pFile);
	if (nError != 0)
		return nError;
	BY_HANDLE_FILE_INFORMATION info;
	if (!GetFileInformationByHandle(Handle(*pFile), &info))
		nError = LastError();
	else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
		nError = ERROR_CANT_ACCESS_FILE;
	if (nError != 0)
	{
		CloseHandle(Handle(*pFile));
		*pFile = SYS_NO_FILE;
	}
	return nError;
}

bool SysErrorIsInUse(int nError)
{
	return nError == ERROR_SHARING_VIOLATION;
}

int SysReleaseRange(SysFile hFile, std::uint64_t nOffset, std::uint64_t nCount)
{
	// Only a sparse file gives its zeroed ranges back; in any other one they are written as
	// zeros. Marking a sparse file again changes nothing, and a volume without sparse files
	// (FAT) refuses here, before anything is zeroed.
	DWORD nReturned = 0;
	if (!DeviceIoControl(Handle(hFile), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &nReturned, nullptr))
		return LastError();
	FILE_ZERO_DATA_INFORMATION zero;
	zero.FileOffset.QuadPart = static_cast<LONGLONG>(nOffset);
	zero.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(nOffset + nCount);
	if (!DeviceIoControl(Handle(hFile), FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &nReturned, nullptr))
		return LastError();
	return 0;
}

int SysOpenForWrite(const char* pszPath, SysFile* pFile)
{
	CWideText path;
	int nError = ToWidePath(pszPath, path);
	if (nError != 0)
		return nError;
	HANDLE h = CreateFileW(path.Get(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
		FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
	{
		nError = LastError();
		// A directory cannot be opened so, and says only that access is denied.
		DWORD nAttributes = GetFileAttributesW(path.Get());
		if (nError == ERROR_ACCESS_DENIED && nAttributes != INVALID_FILE_ATTRIBUTES &&
			(nAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
			nError = ERROR_DIRECTORY;
		return nError;
	}
	*pFile = reinterpret_cast<SysFile>(h);
	return 0;
}

bool SysErrorIsNotFound(int nError)
{
	// The second for a path whose folder is missing: nothing has that name either.
	return nError == ERROR_FILE_NOT_FOUND || nError == ERROR_PATH_NOT_FOUND;
}

bool SysErrorIsDirectory(int nError)
{
	return nError == ERROR_DIRECTORY;
}

SysFile SysStandardOutput()
{
	return reinterpret_cast<SysFile>(GetStdHandle(STD_OUTPUT_HANDLE));
}

bool SysErrorIsBrokenPipe(int nError)
{
	// The second while the reader's end is being closed.
	return nError == ERROR_BROKEN_PIPE || nError == ERROR_NO_DATA;
}

int SysGetFilePath(SysFile hFile, char* pchBuffer, std::size_t nSize, std::size_t* pnLength)
{
	CWideText path;
	wchar_t* pwch = path.Allocate(MAX_WIDE_PATH);
	if (pwch == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	// The \\?\ form it gives is one the other calls take as it stands.
	DWORD nUnits =
		GetFinalPathNameByHandleW(Handle(hFile), pwch, MAX_WIDE_PATH + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
	if (nUnits == 0)
		return LastError();
	if (nUnits > MAX_WIDE_PATH)
		return ERROR_FILENAME_EXCED_RANGE;
	// Reports a buffer that may not hold the whole path as too small, as SysGetModulePath does.
	if (nSize <= UTF8_BYTES_PER_UTF16_UNIT * nUnits)
	{
		*pnLength = nSize;
		return 0;
	}
	ToUtf8(pwch, nUnits, pchBuffer, nSize);
	*pnLength = std::strlen(pchBuffer);
	return 0;
}

int SysGetFileState(SysFile hFile, SysFileState* pState)
{
	// The identity's look gives the size and the attributes too; only the change time needs
	// a second one.
	BY_HANDLE_FILE_INFORMATION info;
	if (!GetFileInformationByHandle(Handle(hFile), &info))
		return LastError();
	pState->identity = IdentityOf(info);
	pState->bRegular = GetFileType(Handle(hFile)) == FILE_TYPE_DISK;
	pState->nSize = 0;
	pState->nModified = 0;
	pState->nChanged = 0;
	if (!pState->bRegular)
		return 0;
	FILE_BASIC_INFO times;
	if (!GetFileInformationByHandleEx(Handle(hFile), FileBasicInfo, &times, sizeof times))
		return LastError();
	pState->bRegular = (times.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
	pState->nSize = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
	pState->nModified = times.LastWriteTime.QuadPart;
	pState->nChanged = times.ChangeTime.QuadPart;
	return 0;
}

bool SysLocalTime(std::time_t nSeconds, std::tm* pLocal)
{
	return localtime_s(pLocal, &nSeconds) == 0;
}
