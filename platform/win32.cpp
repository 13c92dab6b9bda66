// The platform layer on Windows, over the ANSI entry points of the Windows API.
#include "platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <io.h>

const char SYS_PATH_SEPARATOR = '\\';
const char* const SYS_EXE_EXTENSION = ".exe";

namespace {

HANDLE Handle(SysFile hFile)
{
	return reinterpret_cast<HANDLE>(hFile);
}

int LastError()
{
	DWORD nError = GetLastError();
	return nError != 0 ? static_cast<int>(nError) : ERROR_GEN_FAILURE;
}

int OpenExisting(const char* pszPath, DWORD nShareMode, DWORD nFlags, SysFile* pFile)
{
	HANDLE h =
		CreateFileA(pszPath, GENERIC_READ, nShareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | nFlags, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return LastError();
	*pFile = reinterpret_cast<SysFile>(h);
	return 0;
}

// A folder's path joined with a file's name; Get() is null when there was no memory for it.
class CFolderPath
{
public:
	CFolderPath(SysFolder hFolder, const char* pszName)
	{
		const char* pszFolder = reinterpret_cast<const char*>(hFolder);
		std::size_t nFolder = std::strlen(pszFolder);
		std::size_t nName = std::strlen(pszName);
		m_pszPath = static_cast<char*>(std::malloc(nFolder + nName + 1));
		if (m_pszPath == nullptr)
			return;
		std::memcpy(m_pszPath, pszFolder, nFolder);
		std::memcpy(m_pszPath + nFolder, pszName, nName + 1);
	}
	~CFolderPath() { std::free(m_pszPath); }
	CFolderPath(const CFolderPath&) = delete;
	CFolderPath& operator=(const CFolderPath&) = delete;

	const char* Get() const { return m_pszPath; }

private:
	char* m_pszPath;
};

// Whether the path's last character is a backslash, and not the second byte of a character of
// the code page.
bool EndsWithSeparator(const char* pszPath)
{
	bool bSeparator = false;
	for (const char* pch = pszPath; *pch != '\0'; ++pch)
	{
		bSeparator = *pch == '\\';
		if (IsDBCSLeadByte(static_cast<BYTE>(*pch)) && pch[1] != '\0')
			++pch;
	}
	return bSeparator;
}

}  // namespace

std::size_t SysGetModulePath(char* pchBuffer, std::size_t nSize)
{
	DWORD nRoom = nSize > MAXDWORD ? MAXDWORD : static_cast<DWORD>(nSize);
	DWORD nLength = GetModuleFileNameA(nullptr, pchBuffer, nRoom);
	// A cut path fills the whole buffer; report it as too long so that the caller grows it.
	return nLength >= nRoom ? nSize : nLength;
}

void SysSetQuietErrorMode()
{
	UINT nMode = SetErrorMode(0);
	SetErrorMode(nMode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

bool SysIsLeadByte(unsigned char ch)
{
	return IsDBCSLeadByte(ch) != FALSE;
}

bool SysGetOwnCertificateTable(std::uint64_t* pnOffset)
{
	// The loader maps the headers as the file holds them, signing's entry included. Of the
	// data directories this one alone gives a file offset, not an address.
	const BYTE* pImage = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
	const IMAGE_DOS_HEADER* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pImage);
	const IMAGE_NT_HEADERS* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pImage + pDos->e_lfanew);
	if (pNt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_SECURITY)
		return false;
	const IMAGE_DATA_DIRECTORY& table = pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
	if (table.VirtualAddress == 0 || table.Size == 0)
		return false;
	*pnOffset = table.VirtualAddress;
	return true;
}

int SysOpenForRead(const char* pszPath, SysFile* pFile)
{
	return OpenExisting(pszPath, 0, 0, pFile);
}

int SysOpenForSharedRead(const char* pszPath, SysFile* pFile)
{
	return OpenExisting(pszPath, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, pFile);
}

int SysRead(SysFile hFile, void* pBuffer, std::uint32_t nCount, std::uint32_t* pnRead)
{
	DWORD nRead = 0;
	if (!ReadFile(Handle(hFile), pBuffer, nCount, &nRead, nullptr))
		return LastError();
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
	HANDLE h = CreateFileA(pszPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

int SysRenameOver(const char* pszFrom, const char* pszTo)
{
	return MoveFileExA(pszFrom, pszTo, MOVEFILE_REPLACE_EXISTING) ? 0 : LastError();
}

int SysRemove(const char* pszPath)
{
	return DeleteFileA(pszPath) ? 0 : LastError();
}

bool SysErrorIsExists(int nError)
{
	return nError == ERROR_FILE_EXISTS || nError == ERROR_ALREADY_EXISTS;
}

void SysErrorText(int nError, char* pchBuffer, std::size_t nSize)
{
	DWORD nRoom = nSize > 0xFFFF ? 0xFFFF : static_cast<DWORD>(nSize);
	DWORD nLength = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
		static_cast<DWORD>(nError), 0, pchBuffer, nRoom, nullptr);
	if (nLength == 0)
	{
		std::snprintf(pchBuffer, nSize, "system error %d", nError);
		return;
	}
	// The system's text ends with a line break and often a full stop; one line wants neither.
	while (nLength > 0 &&
		(pchBuffer[nLength - 1] == '\r' || pchBuffer[nLength - 1] == '\n' || pchBuffer[nLength - 1] == '.' ||
			pchBuffer[nLength - 1] == ' '))
		pchBuffer[--nLength] = '\0';
}

int SysOpenFolder(const char* pszPath, SysFolder* pFolder)
{
	// The folder is its path here, fixed now as on other systems: each name is joined to it
	// for the calls by path. The current folder becomes the path it has at this moment.
	char szCurrent[MAX_PATH + 1];
	if (*pszPath == '\0')
	{
		DWORD nLength = GetCurrentDirectoryA(MAX_PATH, szCurrent);
		if (nLength == 0)
			return LastError();
		if (nLength >= MAX_PATH)
			return ERROR_FILENAME_EXCED_RANGE;
		if (!EndsWithSeparator(szCurrent))
			std::strcpy(szCurrent + nLength, "\\");
		pszPath = szCurrent;
	}
	DWORD nAttributes = GetFileAttributesA(pszPath);
	if (nAttributes == INVALID_FILE_ATTRIBUTES)
		return LastError();
	if ((nAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
		return ERROR_DIRECTORY;
	std::size_t nLength = std::strlen(pszPath);
	char* pszFolder = static_cast<char*>(std::malloc(nLength + 1));
	if (pszFolder == nullptr)
		return ERROR_NOT_ENOUGH_MEMORY;
	std::memcpy(pszFolder, pszPath, nLength + 1);
	*pFolder = reinterpret_cast<SysFolder>(pszFolder);
	return 0;
}

void SysCloseFolder(SysFolder hFolder)
{
	std::free(reinterpret_cast<char*>(hFolder));
}

int SysCreateNewIn(SysFolder hFolder, const char* pszName, SysFile* pFile)
{
	CFolderPath path(hFolder, pszName);
	return path.Get() != nullptr ? SysCreateNew(path.Get(), pFile) : ERROR_NOT_ENOUGH_MEMORY;
}

int SysRenameOverIn(SysFolder hFolder, const char* pszFrom, const char* pszTo)
{
	CFolderPath from(hFolder, pszFrom);
	CFolderPath to(hFolder, pszTo);
	return from.Get() != nullptr && to.Get() != nullptr ? SysRenameOver(from.Get(), to.Get()) : ERROR_NOT_ENOUGH_MEMORY;
}

int SysRemoveIn(SysFolder hFolder, const char* pszName)
{
	CFolderPath path(hFolder, pszName);
	return path.Get() != nullptr ? SysRemove(path.Get()) : ERROR_NOT_ENOUGH_MEMORY;
}

std::uint32_t SysGetProcessId()
{
	return GetCurrentProcessId();
}

bool SysIsTerminal(std::FILE* pStream)
{
	return _isatty(_fileno(pStream)) != 0;
}

std::size_t SysWideToNarrow(const std::uint16_t* pUnits, std::size_t nUnits, char* pchTarget, std::size_t nSize)
{
	if (nUnits == 0)
		return 0;
	// The target's size is an int here; a larger one must not wrap to a negative size.
	int nRoom = nSize > INT_MAX ? INT_MAX : static_cast<int>(nSize);
	int nResult = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(pUnits), static_cast<int>(nUnits),
		pchTarget, nRoom, nullptr, nullptr);
	return nResult > 0 ? static_cast<std::size_t>(nResult) : 0;
}

namespace {

volatile LONG s_nInterruption = 0;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI RecordInterruption(DWORD nEvent)
{
	if (nEvent != CTRL_C_EVENT && nEvent != CTRL_BREAK_EVENT)
		return FALSE;
	// A second request is left to the system's default handler, which ends the program.
	if (InterlockedExchange(&s_nInterruption, static_cast<LONG>(nEvent) + 1) != 0)
		return FALSE;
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

int SysGetFileIdentity(SysFile hFile, SysFileIdentity* pIdentity)
{
	BY_HANDLE_FILE_INFORMATION info;
	if (!GetFileInformationByHandle(Handle(hFile), &info))
		return LastError();
	pIdentity->nVolume = info.dwVolumeSerialNumber;
	pIdentity->nFile = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
	return 0;
}

bool SysIsSameFile(const SysFileIdentity& a, const SysFileIdentity& b)
{
	return a.nVolume == b.nVolume && a.nFile == b.nFile;
}

int SysOpenForReadNoLink(const char* pszPath, SysFile* pFile)
{
	return OpenExisting(pszPath, 0, FILE_FLAG_OPEN_REPARSE_POINT, pFile);
}

int SysCreatePrivateIn(SysFolder hFolder, const char* pszName, SysFile* pFile)
{
	return SysCreateNewIn(hFolder, pszName, pFile);
}
