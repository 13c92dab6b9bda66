// The platform layer on Linux and other POSIX systems.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/fs.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

const char SYS_PATH_SEPARATOR = '/';
const bool SYS_WINDOWS_FILE_NAMES = false;

namespace {

int LastError()
{
	return errno != 0 ? errno : EIO;
}

int Fd(SysFile hFile)
{
	return static_cast<int>(hFile);
}

int CreateNewIn(SysFolder hFolder, const char* pszName, int nAccess, mode_t nMode, SysFile* pFile)
{
	// O_EXCL fails on any existing name, a dangling symbolic link included.
	int fd = openat(Fd(hFolder), pszName, nAccess | O_CREAT | O_EXCL | O_CLOEXEC, nMode);
	if (fd < 0)
		return LastError();
	*pFile = fd;
	return 0;
}

int OpenForRead(int fdFolder, const char* pszPath, SysFile* pFile)
{
	int fd = openat(fdFolder, pszPath, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return LastError();
	*pFile = fd;
	return 0;
}

}  // namespace

std::size_t SysGetModulePath(char* pchBuffer, std::size_t nSize)
{
	ssize_t nLength = readlink("/proc/self/exe", pchBuffer, nSize);
	if (nLength < 0)
		nLength = 0;
	std::size_t nResult = static_cast<std::size_t>(nLength);
	if (nResult < nSize)
		pchBuffer[nResult] = '\0';
	return nResult;
}

void SysSetQuietErrorMode()
{
	// No system dialogs to switch off here.
}

int SysOpenOwnImage(SysFile* pFile)
{
	// The kernel's own link to the running file reaches it even when its name has been
	// renamed over or removed; the text readlink gives would then name another file.
	return OpenForRead(AT_FDCWD, "/proc/self/exe", pFile);
}

int SysOpenForRead(const char* pszPath, SysFile* pFile)
{
	return OpenForRead(AT_FDCWD, pszPath, pFile);
}

int SysOpenForSharedRead(const char* pszPath, SysFile* pFile)
{
	// Nothing here locks a file against others.
	return SysOpenForRead(pszPath, pFile);
}

int SysRead(SysFile hFile, void* pBuffer, std::uint32_t nCount, std::uint32_t* pnRead)
{
	for (;;)
	{
		ssize_t n = read(Fd(hFile), pBuffer, nCount);
		if (n >= 0)
		{
			*pnRead = static_cast<std::uint32_t>(n);
			return 0;
		}
		// A request to stop ends a read that waits (a terminal, a pipe nobody writes); another
		// signal is no reason to.
		if (errno != EINTR || SysInterruption() != 0)
			return LastError();
	}
}

int SysSeek(SysFile hFile, std::int64_t nOffset, SysSeekOrigin origin, std::uint64_t* pnPosition)
{
	static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
	off_t nPosition = lseek(Fd(hFile), static_cast<off_t>(nOffset), kWhence[origin]);
	if (nPosition < 0)
		return LastError();
	*pnPosition = static_cast<std::uint64_t>(nPosition);
	return 0;
}

int SysGetLength(SysFile hFile, std::uint64_t* pnLength)
{
	struct stat st;
	if (fstat(Fd(hFile), &st) != 0)
		return LastError();
	*pnLength = static_cast<std::uint64_t>(st.st_size);
	return 0;
}

int SysClose(SysFile hFile)
{
	// Linux releases the descriptor even when close reports EINTR; never retry.
	return close(Fd(hFile)) == 0 || errno == EINTR ? 0 : LastError();
}

int SysCreateNew(const char* pszPath, SysFile* pFile)
{
	return SysCreateNewIn(AT_FDCWD, pszPath, pFile);
}

int SysWrite(SysFile hFile, const void* pData, std::size_t nCount)
{
	const char* pch = static_cast<const char*>(pData);
	while (nCount > 0)
	{
		ssize_t n = write(Fd(hFile), pch, nCount);
		if (n < 0)
		{
			if (errno == EINTR && SysInterruption() == 0)
				continue;
			return LastError();
		}
		if (n == 0)
			return ENOSPC;
		pch += n;
		nCount -= static_cast<std::size_t>(n);
		// A write that a request to stop cut short is not begun again: it would wait anew, on a
		// pipe nobody reads for good.
		if (nCount > 0 && SysInterruption() != 0)
			return EINTR;
	}
	return 0;
}

int SysFlushToDisk(SysFile hFile)
{
	return fsync(Fd(hFile)) == 0 ? 0 : LastError();
}

namespace {

int TakeAccessOf(SysFile hTo, const struct stat& from)
{
	// Only a member of the group, or root, may give a file that group.
	if (fchown(Fd(hTo), static_cast<uid_t>(-1), from.st_gid) != 0 && errno != EPERM)
		return LastError();
	// After the group, whose change may clear bits.
	return fchmod(Fd(hTo), from.st_mode & 0777) == 0 ? 0 : LastError();
}

}  // namespace

void SysStartFlushToDisk(SysFile hFile)
{
	sync_file_range(Fd(hFile), 0, 0, SYNC_FILE_RANGE_WRITE);
}

namespace {

// How many files' syncs are asked of the system at once.
const std::size_t FLUSH_GROUP_SIZE = 128;

// One context for the run's syncs, made at their first need: ending one waits for the system
// to let go of it, which took 70 ms on a busy machine. Without one (a kernel without
// asynchronous syncs, or with its contexts used up) files are synced one by one; one file
// alone gains nothing by company.
aio_context_t s_flushContext = 0;
bool s_bNoFlushContext = false;

// Asks the system for the syncs of up to FLUSH_GROUP_SIZE files at once, which its workers
// run side by side, so that the run blocks once for them all and a journal's commit serves
// many (each file is still synced by itself, as SysFlushToDisk does). Returns how many were
// asked for, those at the start; *pnError is the first failure among them, or 0.
std::size_t FlushGroup(aio_context_t context, const SysFile* phFiles, std::size_t nCount, int* pnError)
{
	iocb aRequests[FLUSH_GROUP_SIZE];
	iocb* apRequests[FLUSH_GROUP_SIZE];
	if (nCount > FLUSH_GROUP_SIZE)
		nCount = FLUSH_GROUP_SIZE;
	std::memset(aRequests, 0, sizeof aRequests);
	for (std::size_t n = 0; n < nCount; ++n)
	{
		aRequests[n].aio_lio_opcode = IOCB_CMD_FDSYNC;
		aRequests[n].aio_fildes = static_cast<std::uint32_t>(Fd(phFiles[n]));
		apRequests[n] = &aRequests[n];
	}
	*pnError = 0;
	// A file system that cannot sync so refuses the request at once: that file and those
	// behind it are then synced one by one.
	long nAsked = syscall(SYS_io_submit, context, static_cast<long>(nCount), apRequests);
	if (nAsked <= 0)
		return 0;
	io_event aEvents[FLUSH_GROUP_SIZE];
	for (long nDone = 0; nDone < nAsked;)
	{
		long nGot = syscall(SYS_io_getevents, context, nAsked - nDone, nAsked - nDone, aEvents, nullptr);
		// The wait is never restarted after a signal's handler, whatever the handler asked:
		// one that asks for no stop waits on.
		if (nGot < 0 && errno == EINTR && SysInterruption() == 0)
			continue;
		if (nGot < 0)
		{
			// A request to stop ends the wait, and the run: what is left of the syncs
			// finishes with the process.
			*pnError = LastError();
			return static_cast<std::size_t>(nAsked);
		}
		for (long n = 0; n < nGot; ++n)
			if (aEvents[n].res < 0 && *pnError == 0)
				*pnError = static_cast<int>(-aEvents[n].res);
		nDone += nGot;
	}
	return static_cast<std::size_t>(nAsked);
}

}  // namespace

int SysFlushFilesToDisk(const SysFile* phFiles, std::size_t nCount)
{
	std::size_t nDone = 0;
	if (nCount > 1 && s_flushContext == 0 && !s_bNoFlushContext)
		s_bNoFlushContext = syscall(SYS_io_setup, static_cast<long>(FLUSH_GROUP_SIZE), &s_flushContext) != 0;
	if (nCount > 1 && s_flushContext != 0)
	{
		int nError = 0;
		for (std::size_t nAsked = 1; nDone < nCount && nAsked > 0 && nError == 0; nDone += nAsked)
			nAsked = FlushGroup(s_flushContext, phFiles + nDone, nCount - nDone, &nError);
		if (nError != 0)
		{
			// Syncs a signal left running may still end in it.
			s_flushContext = 0;
			s_bNoFlushContext = true;
			return nError;
		}
	}
	for (; nDone < nCount; ++nDone)
		if (fdatasync(Fd(phFiles[nDone])) != 0)
			return LastError();
	return 0;
}

int SysCheckClose(SysFile hFile)
{
	int fd = fcntl(Fd(hFile), F_DUPFD_CLOEXEC, 0);
	if (fd < 0)
		return LastError();
	return close(fd) == 0 ? 0 : LastError();
}

bool SysErrorIsExists(int nError)
{
	return nError == EEXIST;
}

void SysErrorText(int nError, char* pchBuffer, std::size_t nSize)
{
	std::snprintf(pchBuffer, nSize, "%s", std::strerror(nError));
}

int SysOpenFolder(const char* pszPath, SysFolder* pFolder)
{
	// O_PATH, where there is one, needs no right to list the folder, only to pass it, as the
	// paths that a folder's files were once named by did.
#ifdef O_PATH
	const int nAccess = O_PATH;
#else
	const int nAccess = O_RDONLY;
#endif
	int fd = open(*pszPath != '\0' ? pszPath : ".", nAccess | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return LastError();
	*pFolder = fd;
	return 0;
}

void SysCloseFolder(SysFolder hFolder)
{
	close(Fd(hFolder));
}

int SysOpenFolderIn(SysFolder hFolder, const char* pszName, SysFolder* pFolder)
{
#ifdef O_PATH
	const int nAccess = O_PATH;
#else
	const int nAccess = O_RDONLY;
#endif
	// O_NOFOLLOW with O_DIRECTORY refuses a link to a folder (ENOTDIR, or ELOOP).
	int fd = openat(Fd(hFolder), pszName, nAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return LastError();
	*pFolder = fd;
	return 0;
}

namespace {

int ModeAndTimeOf(int fd, SysModeAndTime* pAttributes)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return LastError();
	pAttributes->nSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
	pAttributes->nNanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
	pAttributes->bMode = true;
	pAttributes->nMode = static_cast<std::uint32_t>(st.st_mode & 07777);
	return 0;
}

}  // namespace

int SysGetModeAndTime(SysFile hFile, SysModeAndTime* pAttributes)
{
	return ModeAndTimeOf(Fd(hFile), pAttributes);
}

int SysGetFolderModeAndTime(SysFolder hFolder, SysModeAndTime* pAttributes)
{
	return ModeAndTimeOf(Fd(hFolder), pAttributes);
}

int SysOpenForReadIn(SysFolder hFolder, const char* pszName, SysFile* pFile)
{
	return OpenForRead(Fd(hFolder), pszName, pFile);
}

int SysOpenForSharedReadIn(SysFolder hFolder, const char* pszName, SysFile* pFile)
{
	return SysOpenForReadIn(hFolder, pszName, pFile);
}

int SysCreateNewIn(SysFolder hFolder, const char* pszName, SysFile* pFile, std::uint32_t nMode)
{
	return CreateNewIn(hFolder, pszName, O_WRONLY, static_cast<mode_t>(nMode & 0777), pFile);
}

int SysTakeAccessOfIn(SysFile hTo, SysFolder hFolder, const char* pszName, bool bMode)
{
	struct stat from;
	if (fstatat(Fd(hFolder), pszName, &from, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? 0 : LastError();
	if (!S_ISREG(from.st_mode))
		return 0;
	if (bMode)
		return TakeAccessOf(hTo, from);
	return fchown(Fd(hTo), static_cast<uid_t>(-1), from.st_gid) == 0 || errno == EPERM ? 0 : LastError();
}

int SysMakeFolderIn(SysFolder hParent, const char* pszName, SysFolder* pFolder)
{
	if (mkdirat(Fd(hParent), pszName, 0777) != 0)
		return LastError();
	const int nError = SysOpenFolderIn(hParent, pszName, pFolder);
	// Made but not entered (out of descriptors): the run leaves no folder of its own. Without a
	// descriptor its identity cannot be checked; an rmdir removes only an empty folder, and never
	// through a link, so at worst an empty folder swapped in meanwhile goes.
	if (nError != 0)
		unlinkat(Fd(hParent), pszName, AT_REMOVEDIR);
	return nError;
}

int SysOpenFolderToWriteIn(SysFolder hParent, const char* pszName, SysFolder* pFolder)
{
	// A descriptor that only passes the folder serves all three (SysSetFolderAttributes).
	return SysOpenFolderIn(hParent, pszName, pFolder);
}

bool SysErrorIsNotFolder(int nError)
{
	return nError == ENOTDIR || nError == ELOOP;
}

int SysRemoveEmptyFolderIn(SysFolder hParent, const char* pszName, SysFolder hFolder)
{
	struct stat held;
	struct stat named;
	if (fstat(Fd(hFolder), &held) != 0 || fstatat(Fd(hParent), pszName, &named, AT_SYMLINK_NOFOLLOW) != 0)
		return LastError();
	if (held.st_dev != named.st_dev || held.st_ino != named.st_ino)
		return 0;  // another's now: not the run's to remove
	return unlinkat(Fd(hParent), pszName, AT_REMOVEDIR) == 0 ? 0 : LastError();
}

namespace {

// The process's umask, read once: a process of one thread, as the stub and the tool are.
mode_t Umask()
{
	static const mode_t s_nMask = [] {
		const mode_t nMask = umask(0);
		umask(nMask);
		return nMask;
	}();
	return s_nMask;
}

timespec TimeSpecOf(const SysFileTime& time)
{
	timespec moment;
	moment.tv_sec = static_cast<time_t>(time.nSeconds);
	moment.tv_nsec = static_cast<long>(time.nNanoseconds);
	return moment;
}

}  // namespace

int SysSetFileTime(SysFile hFile, const SysFileTime& time)
{
	const timespec times[2] = {{0, UTIME_OMIT}, TimeSpecOf(time)};
	return futimens(Fd(hFile), times) == 0 ? 0 : LastError();
}

int SysSetFolderAttributes(SysFolder hFolder, std::uint32_t nMode, const SysFileTime* pTime)
{
	// A descriptor that only passes the folder takes no fchmod or futimens; the process's own
	// link to it under /proc reaches that very folder, whatever its path has become.
	char szPath[32];
	std::snprintf(szPath, sizeof szPath, "/proc/self/fd/%d", Fd(hFolder));
	// A file system that keeps no modes (FAT through FUSE) has no chmod: its folders keep the
	// mode it gives them all, as its files do, and only the time is set.
	if (nMode != SYS_NO_MODE && chmod(szPath, static_cast<mode_t>(nMode & 0777) & ~Umask()) != 0 && errno != ENOSYS &&
		errno != EOPNOTSUPP)
		return LastError();
	if (pTime == nullptr)
		return 0;
	const timespec times[2] = {{0, UTIME_OMIT}, TimeSpecOf(*pTime)};
	return utimensat(AT_FDCWD, szPath, times, 0) == 0 ? 0 : LastError();
}

int SysRenameOverIn(SysFolder hFolder, const char* pszFrom, const char* pszTo)
{
	return renameat(Fd(hFolder), pszFrom, Fd(hFolder), pszTo) == 0 ? 0 : LastError();
}

int SysRemoveIn(SysFolder hFolder, const char* pszName)
{
	return unlinkat(Fd(hFolder), pszName, 0) == 0 ? 0 : LastError();
}

int SysCreateUnnamedIn(SysFolder hFolder, SysFile* pFile, std::uint32_t nMode)
{
	*pFile = SYS_NO_FILE;
#ifdef O_TMPFILE
	int fd = openat(Fd(hFolder), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(nMode & 0777));
	if (fd >= 0)
	{
		*pFile = fd;
		return 0;
	}
	// A file system that makes no unnamed files says so; a kernel older than them takes the
	// flag for O_DIRECTORY alone, which a folder refuses to open for writing.
	if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
		return LastError();
#else
	(void)hFolder;
	(void)nMode;
#endif
	return 0;
}

int SysLinkUnnamedIn(SysFile hFile, SysFolder hFolder, const char* pszName)
{
	// The descriptor itself (AT_EMPTY_PATH) is the cheaper way, which kernels before 6.10 refuse
	// (ENOENT) to a process without CAP_DAC_READ_SEARCH; the process's own link to the
	// descriptor under /proc needs no privilege.
	if (linkat(Fd(hFile), "", Fd(hFolder), pszName, AT_EMPTY_PATH) == 0)
		return 0;
	if (errno != ENOENT)
		return LastError();
	char szLink[32];
	std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", Fd(hFile));
	return linkat(AT_FDCWD, szLink, Fd(hFolder), pszName, AT_SYMLINK_FOLLOW) == 0 ? 0 : LastError();
}

int SysGetStoredNameIn(SysFolder, const char* pszName, char* pchTarget, std::size_t nSize, bool* pbShortName)
{
	if (pbShortName != nullptr)
		*pbShortName = false;
	std::size_t nLength = std::strlen(pszName);
	if (nLength >= nSize)
		return ENAMETOOLONG;
	std::memcpy(pchTarget, pszName, nLength + 1);
	return 0;
}

int SysGetNameKeptIn(SysFolder hFolder, const char* pszName, SysFile, char* pchTarget, std::size_t nSize)
{
	return SysGetStoredNameIn(hFolder, pszName, pchTarget, nSize, nullptr);
}

int SysListFolder(SysFolder hFolder, SysFolderEntryFunction pfnEntry, void* pContext)
{
	// The folder's own descriptor may only pass it: a second one, of the folder itself, lists.
	int fd = openat(Fd(hFolder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return LastError();
	DIR* pDir = fdopendir(fd);
	if (pDir == nullptr)
	{
		int nError = LastError();
		close(fd);
		return nError;
	}
	int nError = 0;
	for (;;)
	{
		errno = 0;
		const dirent* pEntry = readdir(pDir);
		if (pEntry == nullptr)
		{
			nError = errno;
			break;
		}
		if (std::strcmp(pEntry->d_name, ".") == 0 || std::strcmp(pEntry->d_name, "..") == 0)
			continue;
		SysEntryKind kind = pEntry->d_type == DT_REG ? SYS_ENTRY_FILE
			: pEntry->d_type == DT_DIR               ? SYS_ENTRY_FOLDER
			: pEntry->d_type == DT_LNK               ? SYS_ENTRY_LINK
			: pEntry->d_type == DT_UNKNOWN           ? SYS_ENTRY_UNKNOWN
													 : SYS_ENTRY_OTHER;
		if (!pfnEntry(pContext, pEntry->d_name, kind))
			break;
	}
	closedir(pDir);
	return nError;
}

const char* const SYS_ORIGIN_MARK_SUFFIX = nullptr;

bool SysErrorIsNoOriginMark(SysFolder, int nError)
{
	// This system keeps no marks (its suffix is null), so nothing asks; of the errors, only a
	// missing file would mean that there is none.
	return nError == ENOENT;
}

std::uint32_t SysGetProcessId()
{
	return static_cast<std::uint32_t>(getpid());
}

int SysGetRandomBytes(void* pBuffer, std::size_t nCount)
{
	char* pch = static_cast<char*>(pBuffer);
	while (nCount > 0)
	{
		ssize_t n = getrandom(pch, nCount, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return n < 0 ? LastError() : EIO;
		pch += n;
		nCount -= static_cast<std::size_t>(n);
	}
	return 0;
}

std::size_t SysRaiseOpenFileLimit()
{
	struct rlimit limit;
	if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
		return 0;
	if (limit.rlim_cur < limit.rlim_max)
	{
		limit.rlim_cur = limit.rlim_max;
		if (setrlimit(RLIMIT_NOFILE, &limit) != 0 && getrlimit(RLIMIT_NOFILE, &limit) != 0)
			return 0;
	}
	return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(limit.rlim_cur);
}

bool SysIsTerminal(std::FILE* pStream)
{
	return isatty(fileno(pStream)) == 1;
}

bool SysWriteText(std::FILE* pStream, const char* pchText, std::size_t nCount)
{
	// The run is ending: a line could wait for good on a pipe that nobody reads.
	if (SysInterruption() != 0)
		return false;
	return std::fwrite(pchText, 1, nCount, pStream) == nCount;
}

int SysGetStandardInput(SysFile* pFile)
{
	*pFile = STDIN_FILENO;
	return 0;
}

int SysCreateTemporary(const char* pszName, SysFile* pFile)
{
	const char* pszFolder = std::getenv("TMPDIR");
	if (pszFolder == nullptr || *pszFolder == '\0')
		pszFolder = "/tmp";
	int fd = open(pszFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	if (fd < 0)
	{
		// A file system without unnamed files (or a kernel before 3.11): the name lives only
		// between these two calls.
		char szPath[PATH_MAX];
		if (std::snprintf(szPath, sizeof szPath, "%s/%s", pszFolder, pszName) >= static_cast<int>(sizeof szPath))
			return ENAMETOOLONG;
		fd = open(szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0)
			return LastError();
		if (unlink(szPath) != 0)
		{
			int nError = LastError();
			close(fd);
			return nError;
		}
	}
	*pFile = fd;
	return 0;
}

const bool SYS_NARROW_NAMES_DECODED = false;

int SysDecodeNarrowName(const char* pchName, std::size_t nLength, char* pchTarget, std::size_t* pnWritten)
{
	std::memcpy(pchTarget, pchName, nLength);
	*pnWritten = nLength;
	return 0;
}

int SysDecodeOemText(const char*, std::size_t, char*, std::size_t* pnWritten)
{
	*pnWritten = 0;
	return EILSEQ;
}

namespace {

volatile std::sig_atomic_t s_nInterruption = 0;

extern "C" void RecordInterruption(int nSignal)
{
	// The first request is the one the program ends by; later ones change nothing (beyond
	// ending a call that waits), so that none cuts the clean-up short.
	if (s_nInterruption == 0)
		s_nInterruption = nSignal;
}

}  // namespace

void SysCatchInterrupts()
{
	// A report or a write that fails is an error like any other, never the end of the run: a
	// closed pipe gives EPIPE, a file-size limit EFBIG.
	std::signal(SIGPIPE, SIG_IGN);
	std::signal(SIGXFSZ, SIG_IGN);
	struct sigaction action;
	std::memset(&action, 0, sizeof action);
	action.sa_handler = RecordInterruption;
	// The handler stays for every later request. No SA_RESTART: a call that waits (a write to
	// a pipe nobody reads, the open of a FIFO nobody opens, a read of a terminal) ends with
	// EINTR, so that the request reaches the code that makes files.
	action.sa_flags = 0;
	sigemptyset(&action.sa_mask);
	static const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
	for (int nSignal : STOP_SIGNALS)
	{
		// One ignored by whoever started the program (nohup, a background job) stays ignored.
		struct sigaction old;
		if (sigaction(nSignal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
			continue;
		sigaction(nSignal, &action, nullptr);
	}
}

int SysInterruption()
{
	return s_nInterruption;
}

void SysEndIfInterrupted()
{
	int nSignal = s_nInterruption;
	if (nSignal == 0)
		return;
	std::signal(nSignal, SIG_DFL);
	std::raise(nSignal);
	_exit(128 + nSignal);
}

namespace {

SysFileIdentity IdentityOf(const struct stat& st)
{
	return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

int SysGetFileIdentity(SysFile hFile, SysFileIdentity* pIdentity)
{
	struct stat st;
	if (fstat(Fd(hFile), &st) != 0)
		return LastError();
	*pIdentity = IdentityOf(st);
	return 0;
}

int SysGetFolderIdentity(SysFolder hFolder, SysFileIdentity* pIdentity)
{
	struct stat st;
	if (fstat(Fd(hFolder), &st) != 0)
		return LastError();
	*pIdentity = IdentityOf(st);
	return 0;
}

int SysGetNewFileIdentity(SysFile hFile, std::uint64_t, SysFileIdentity* pIdentity)
{
	return SysGetFileIdentity(hFile, pIdentity);
}

int SysGetFileIdentityIn(SysFolder hFolder, const char* pszName, SysFileIdentity* pIdentity)
{
	struct stat st;
	if (fstatat(Fd(hFolder), pszName, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return LastError();
	*pIdentity = IdentityOf(st);
	return 0;
}

int SysIsReadOnlyIn(SysFolder hFolder, const char* pszName, bool* pbReadOnly)
{
	struct stat st;
	if (fstatat(Fd(hFolder), pszName, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return LastError();
	*pbReadOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
	return 0;
}

bool SysErrorIsNameTooLong(int nError)
{
	return nError == ENAMETOOLONG;
}

std::uint32_t SysUpperCaseOf(std::uint32_t ch)
{
	static const locale_t hUnicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
	if (hUnicode == static_cast<locale_t>(nullptr) || ch > 0x10FFFF)
		return ch;
	return static_cast<std::uint32_t>(towupper_l(static_cast<wint_t>(ch), hUnicode));
}

int SysMayCreateIn(SysFolder hFolder)
{
	return faccessat(Fd(hFolder), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : LastError();
}

int SysFolderHoldsEveryName(SysFolder hFolder, bool* pbEvery)
{
	struct statfs st;
	if (fstatfs(Fd(hFolder), &st) != 0)
		return LastError();
	// The magic numbers of ext2-4, XFS, btrfs and tmpfs.
	static const unsigned long HOLDING_EVERY_NAME[] = {0xEF53, 0x58465342, 0x9123683E, 0x01021994};
	*pbEvery = false;
	for (unsigned long nType : HOLDING_EVERY_NAME)
		*pbEvery = *pbEvery || static_cast<unsigned long>(st.f_type) == nType;
	return 0;
}

int SysFolderTellsNamesApart(SysFolder hFolder, bool* pbApart)
{
	*pbApart = false;
	struct statfs st;
	if (fstatfs(Fd(hFolder), &st) != 0)
		return LastError();
	// The magic numbers of ext2-4, btrfs and tmpfs.
	static const unsigned long COMPARING_BYTES[] = {0xEF53, 0x9123683E, 0x01021994};
	bool bKnown = false;
	for (unsigned long nType : COMPARING_BYTES)
		bKnown = bKnown || static_cast<unsigned long>(st.f_type) == nType;
	if (!bKnown)
		return 0;
	// The folder's own descriptor may only pass it (O_PATH), which tells no flags. A folder
	// that cannot be read, or a kernel that tells none, may fold: not apart.
	int fd = openat(Fd(hFolder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return errno == EACCES ? 0 : LastError();
	int nFlags = 0;
	const bool bTold = ioctl(fd, FS_IOC_GETFLAGS, &nFlags) == 0;
	close(fd);
	*pbApart = bTold && (nFlags & FS_CASEFOLD_FL) == 0;
	return 0;
}

int SysCreatePrivateIn(SysFolder hFolder, const char* pszName, SysFile* pFile)
{
	return CreateNewIn(hFolder, pszName, O_RDWR, 0600, pFile);
}

int SysRemoveHeldIn(SysFolder hFolder, const char* pszName, SysFile hFile, bool* pbReplaced)
{
	*pbReplaced = false;
	SysFileIdentity held;
	int nError = SysGetFileIdentity(hFile, &held);
	if (nError != 0)
		return nError;
	SysFileIdentity named;
	nError = SysGetFileIdentityIn(hFolder, pszName, &named);
	// Removed by another, with nothing put in its place: what was to be done is done.
	if (nError == ENOENT)
		return 0;
	if (nError == 0 && !SysIsSameFile(held, named))
	{
		*pbReplaced = true;
		return 0;
	}
	if (nError != 0)
		return nError;
	return SysRemoveIn(hFolder, pszName);
}

namespace {

// Whether pszTo, to which the file hFile holds was just renamed, names another file.
int TellRenamed(SysFolder hFolder, SysFile hFile, const char* pszTo, bool* pbReplaced)
{
	SysFileIdentity held;
	SysFileIdentity named;
	int nError = SysGetFileIdentity(hFile, &held);
	if (nError == 0)
		nError = SysGetFileIdentityIn(hFolder, pszTo, &named);
	if (nError == 0)
		*pbReplaced = !SysIsSameFile(held, named);
	return nError;
}

}  // namespace

int SysRenameHeldIn(SysFolder hFolder, const char* pszFrom, SysFile hFile, const char* pszTo, bool* pbReplaced)
{
	*pbReplaced = false;
	int nError = SysRenameOverIn(hFolder, pszFrom, pszTo);
	return nError != 0 ? nError : TellRenamed(hFolder, hFile, pszTo, pbReplaced);
}

int SysRenameHeldToNewIn(SysFolder hFolder, const char* pszFrom, SysFile hFile, const char* pszTo, bool* pbReplaced)
{
	*pbReplaced = false;
	if (renameat2(Fd(hFolder), pszFrom, Fd(hFolder), pszTo, RENAME_NOREPLACE) == 0)
		return TellRenamed(hFolder, hFile, pszTo, pbReplaced);
	if (errno != EINVAL && errno != ENOSYS)
		return LastError();
	// A file system that cannot rename so: a new name linked, which fails on any existing one,
	// and the old one removed while it still names the file held.
	if (linkat(Fd(hFolder), pszFrom, Fd(hFolder), pszTo, 0) != 0)
		return LastError();
	int nError = TellRenamed(hFolder, hFile, pszTo, pbReplaced);
	bool bOther = false;
	if (nError == 0 && !*pbReplaced)
		SysRemoveHeldIn(hFolder, pszFrom, hFile, &bOther);
	return nError;
}

int SysLockFolderForRun(SysFolder hFolder, SysFile* pLock)
{
	*pLock = SYS_NO_FILE;
	// The folder's own descriptor may only pass it (O_PATH), which takes no lock.
	int fd = openat(Fd(hFolder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return errno == EACCES ? 0 : LastError();
	if (flock(fd, LOCK_EX | LOCK_NB) != 0)
	{
		const int nError = errno;
		close(fd);
		return nError == EWOULDBLOCK ? nError : 0;
	}
	*pLock = fd;
	return 0;
}

int SysOpenToRemoveIn(SysFolder hFolder, const char* pszName, SysFile* pFile)
{
	int fd = openat(Fd(hFolder), pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return LastError();
	*pFile = fd;
	return 0;
}

bool SysErrorIsInUse(int nError)
{
	return nError == EWOULDBLOCK;
}

int SysReleaseRange(SysFile hFile, std::uint64_t nOffset, std::uint64_t nCount)
{
	if (fallocate(Fd(hFile), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(nOffset),
			static_cast<off_t>(nCount)) != 0)
		return LastError();
	return 0;
}

int SysOpenForWrite(const char* pszPath, SysFile* pFile)
{
	// No O_CREAT: what is not there is made beside it, and renamed into place once complete.
	int fd = open(pszPath, O_WRONLY | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return LastError();
	*pFile = fd;
	return 0;
}

bool SysErrorIsNotFound(int nError)
{
	return nError == ENOENT;
}

bool SysErrorIsDirectory(int nError)
{
	return nError == EISDIR;
}

SysFile SysStandardOutput()
{
	return STDOUT_FILENO;
}

bool SysErrorIsBrokenPipe(int nError)
{
	return nError == EPIPE;
}

int SysGetFilePath(SysFile hFile, char* pchBuffer, std::size_t nSize, std::size_t* pnLength)
{
	// The process's own descriptor names the file it holds, whatever names it by now.
	char szLink[32];
	std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", Fd(hFile));
	ssize_t nLength = readlink(szLink, pchBuffer, nSize);
	if (nLength < 0)
		return LastError();
	*pnLength = static_cast<std::size_t>(nLength);
	if (*pnLength < nSize)
		pchBuffer[*pnLength] = '\0';
	return 0;
}

int SysGetFileState(SysFile hFile, SysFileState* pState)
{
	struct stat st;
	if (fstat(Fd(hFile), &st) != 0)
		return LastError();
	pState->identity = IdentityOf(st);
	pState->bRegular = S_ISREG(st.st_mode);
	pState->nSize = static_cast<std::uint64_t>(st.st_size);
	const std::int64_t NANOSECONDS = 1000000000;
	pState->nModified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * NANOSECONDS + st.st_mtim.tv_nsec;
	pState->nChanged = static_cast<std::int64_t>(st.st_ctim.tv_sec) * NANOSECONDS + st.st_ctim.tv_nsec;
	return 0;
}

bool SysLocalTime(std::time_t nSeconds, std::tm* pLocal)
{
	return localtime_r(&nSeconds, pLocal) != nullptr;
}
