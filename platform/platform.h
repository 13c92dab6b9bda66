// Every call to the operating system goes through these functions. platform/posix.cpp and
// platform/win32.cpp implement them and the build compiles exactly one, so that no other
// file needs a system header or a platform test.
//
// Text is UTF-8 on every platform: paths and names passed in, the module path and the
// system's messages passed out. On Windows the layer converts at its boundary to the wide
// calls, and long paths take the \\?\ form there.
//
// Functions that can fail return 0 on success, otherwise the system's own error code
// (errno on POSIX, GetLastError() on Windows): the first block below sorts such codes.
//
// The blocks: errors; the running program and its requests to stop; standard streams; files
// by path; files by handle; folders and the names in them; files held for the run, temporary
// files and syncs; text of the system's code pages; random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

typedef std::intptr_t SysFile;   // a file descriptor, or a Windows HANDLE
const SysFile SYS_NO_FILE = -1;  // also the value of INVALID_HANDLE_VALUE

enum SysSeekOrigin
{
	SYS_SEEK_BEGIN = 0,
	SYS_SEEK_CURRENT = 1,
	SYS_SEEK_END = 2
};

// A folder opened once (see "Folders and the names in them").
typedef std::intptr_t SysFolder;
const SysFolder SYS_NO_FOLDER = -1;

// --- Errors -----------------------------------------------------------------------------

// Every error a call returns is the system's own code, put into words by SysErrorText. These
// predicates, all in this one block, sort a code into the few families that callers act on;
// a code of no family is reported by its text.

// The system's text for nError, cut to fit nSize bytes with its terminating zero.
void SysErrorText(int nError, char* pchBuffer, std::size_t nSize);

// Whether nError says that the name is taken: anything has it, a link to nothing included.
bool SysErrorIsExists(int nError);
// Whether nError says that nothing has the name.
bool SysErrorIsNotFound(int nError);
// Whether nError says that the name is a directory's, where a file was asked for.
bool SysErrorIsDirectory(int nError);
// Whether nError says that another process holds the file or folder (SysLockFolderForRun,
// SysOpenToRemoveIn).
bool SysErrorIsInUse(int nError);

// Whether nError, met writing to a pipe, says that its reader has gone.
bool SysErrorIsBrokenPipe(int nError);

// Whether nError, met looking up a name in a folder, says that the folder's file system takes
// no name that long.
bool SysErrorIsNameTooLong(int nError);

// Whether nError, met opening or making the mark of a file in the folder, only means that
// there is no mark to be had: the file has none, or the folder's volume (FAT) holds none.
bool SysErrorIsNoOriginMark(SysFolder hFolder, int nError);

// --- The running program and its requests to stop ---------------------------------------

// The program itself: its own file, its process, what the system lets it hold, and what
// becomes of a request to stop it.

// Copies the full path of the running executable into pchBuffer (with a terminating zero when
// it fits) and returns the path's length. A result >= nSize means that the buffer was too
// small and the path was cut: the caller asks again with more room. The path is the one the
// program was started by; by now it may name another file, or none (see SysOpenOwnImage).
std::size_t SysGetModulePath(char* pchBuffer, std::size_t nSize);

// Opens the running program's own file for reading, while others may read, write or delete
// it. On Linux it is the very file the process runs, whatever its path names now
// (/proc/self/exe); on Windows the module's file, opened by its path, which the system keeps
// from being written or deleted while the program runs.
int SysOpenOwnImage(SysFile* pFile);

// Stops the system from asking the user anything when a file operation meets a critical
// error (a drive that is not ready, say): the operation fails at once instead.
void SysSetQuietErrorMode();

// A number that differs between processes running at the same time.
std::uint32_t SysGetProcessId();

// Raises the number of files the process may hold open at once as far as the system lets it,
// and returns that number.
std::size_t SysRaiseOpenFileLimit();

// Once SysCatchInterrupts has run, a request to stop (SIGINT, SIGTERM or SIGHUP on POSIX;
// Ctrl+C or Ctrl+Break at a Windows console) is only recorded, and on POSIX it ends a system
// call that waits (a write to a full pipe, the open of a FIFO, a read of a terminal), which
// fails then with EINTR: the code that makes files asks SysInterruption() between pieces,
// removes what it was making and returns, and the program then ends by
// SysEndIfInterrupted(). Further requests change nothing, so that no signal but
// one that cannot be caught (SIGKILL, or SIGQUIT's core dump) leaves a part-made file; the
// clean-up is kept short instead. A request that was ignored when the program started (under
// nohup, say) stays ignored. On POSIX, SIGPIPE and SIGXFSZ are ignored too, so that a closed
// pipe or a file-size limit makes the write fail (EPIPE, EFBIG) and is reported as such.
void SysCatchInterrupts();
// The recorded request (the signal's number on POSIX), or 0 when none came.
int SysInterruption();
// Ends the program as the recorded request would have (killed by the signal, so that the
// shell sees 128 + its number); returns when none came.
void SysEndIfInterrupted();

// --- Standard streams -------------------------------------------------------------------

// The process's standard input and output, and text written to a C stream. Neither standard
// stream is ever closed here.

// The process's standard input, to be read by SysRead as bytes, whatever a C stream over it
// would make of line ends; not to be closed. At the end of a pipe SysRead gives 0 bytes.
int SysGetStandardInput(SysFile* pFile);

// The process's standard output, as a file to write to; never closed.
SysFile SysStandardOutput();

// Whether the stream goes to a terminal, where progress may be shown.
bool SysIsTerminal(std::FILE* pStream);

// Writes nCount bytes of UTF-8 text to the stream: on a Windows console as Unicode, by the
// console's wide call, whatever its code page; to a file or a pipe, and on other systems, as
// the bytes they are. False when the text could not be written, and, without a try, once a
// request to stop has come (SysInterruption): the run is ending then, and a line written to a
// pipe that nobody reads would wait for good.
bool SysWriteText(std::FILE* pStream, const char* pchText, std::size_t nCount);

// --- Files by path ----------------------------------------------------------------------

// Files opened and made by a path walked at each call; the calls of the folder block below do
// the same, and rename and remove them, by a name in a folder held open.

// The separator that ends a folder's path.
extern const char SYS_PATH_SEPARATOR;

// Opens an existing file for reading. On Windows nobody else may open it while it is open;
// POSIX systems lock nothing, so there others may read, write or delete it meanwhile.
int SysOpenForRead(const char* pszPath, SysFile* pFile);
// SysOpenForRead, but others may read, write or delete the file meanwhile on Windows too.
int SysOpenForSharedRead(const char* pszPath, SysFile* pFile);

// Creates a new file for writing, exclusively: fails with an error for which
// SysErrorIsExists() is true when anything already has that name, a symbolic link included,
// so that nothing is ever written through a link.
int SysCreateNew(const char* pszPath, SysFile* pFile);

// Opens what pszPath names now for writing, as it stands and through links: nothing is
// created, cut or replaced. Fails where the user may not write it, as for a file whose
// permissions keep them out; with an error for which SysErrorIsNotFound() is true when
// nothing is there (a link to nothing included), and SysErrorIsDirectory() for a directory.
int SysOpenForWrite(const char* pszPath, SysFile* pFile);

// --- Files by handle --------------------------------------------------------------------

// What is done to a file once it is open, whatever opened it: read, write, seek, measure,
// close, and ask what file it is.

// One system read of up to nCount bytes; *pnRead is 0 at the end of the file. A request to
// stop (SysInterruption) ends a read that waits, with the error that says so.
int SysRead(SysFile hFile, void* pBuffer, std::uint32_t nCount, std::uint32_t* pnRead);
int SysSeek(SysFile hFile, std::int64_t nOffset, SysSeekOrigin origin, std::uint64_t* pnPosition);
int SysGetLength(SysFile hFile, std::uint64_t* pnLength);
int SysClose(SysFile hFile);

// Writes all nCount bytes, however many system calls that takes; but once a request to stop
// (SysInterruption) has ended a call that waited, fails with the error that says so.
int SysWrite(SysFile hFile, const void* pData, std::size_t nCount);

// Gives the nCount bytes at nOffset of hFile, a file open for writing, back to the file system:
// from then on they read as zero bytes and take neither room on the volume nor memory. The
// file's length stays. On Windows the file is made sparse for it, which the volume may refuse
// (FAT); there, and where the system cannot at all, this fails with the system's code.
int SysReleaseRange(SysFile hFile, std::uint64_t nOffset, std::uint64_t nCount);

// The full path of the open file itself (for a file opened through a link, the path of the
// link's target), zero-terminated, and *pnLength its length. A *pnLength >= nSize means the
// buffer was too small and the path was cut: the caller asks again with more room.
int SysGetFilePath(SysFile hFile, char* pchBuffer, std::size_t nSize, std::size_t* pnLength);

// What tells a file from every other one on the system while it exists, whatever its name:
// the device and inode on POSIX, the volume's serial number and the file index on Windows.
struct SysFileIdentity
{
	std::uint64_t nVolume;
	std::uint64_t nFile;
};

int SysGetFileIdentity(SysFile hFile, SysFileIdentity* pIdentity);
inline bool SysIsSameFile(const SysFileIdentity& a, const SysFileIdentity& b)
{
	return a.nVolume == b.nVolume && a.nFile == b.nFile;
}
// The identity of hFile, just made by a create call of this layer in a folder, where an earlier
// file made in the same folder has the volume nVolume (SysGetFileIdentity). A new name is an
// entry of the folder itself (a link or a mount point there is a name that exists, which a
// create refuses), and the volume that holds the folder's entries holds them all: on Windows
// the folder's, on Linux its file system's (an overlay's upper layer). So Windows asks the file
// for its index alone, as its volume costs wine two trips to its mount manager for each file;
// POSIX's one look gives both.
int SysGetNewFileIdentity(SysFile hFile, std::uint64_t nVolume, SysFileIdentity* pIdentity);

// What an open file is, and what a change to it in place moves: its size and the last times
// its content and its attributes were changed, in the system's own units, its identity with
// them: all asked of the open file, on POSIX by one look, on Windows by three.
struct SysFileState
{
	SysFileIdentity identity;
	bool bRegular;  // else a pipe, a device or the like, which has no size to measure
	std::uint64_t nSize;
	std::int64_t nModified;
	std::int64_t nChanged;
};

int SysGetFileState(SysFile hFile, SysFileState* pState);
inline bool SysIsSameState(const SysFileState& a, const SysFileState& b)
{
	return a.bRegular == b.bRegular && a.nSize == b.nSize && a.nModified == b.nModified && a.nChanged == b.nChanged;
}

// --- Folders and the names in them ------------------------------------------------------

// A folder opened once, so that the files in it are made, replaced and removed by their names
// alone. No path is walked again for each file, and every name stays in the folder that was
// opened even when its path is renamed or replaced meanwhile: the folder is a descriptor on
// POSIX systems, a handle on Windows, and each file is opened, renamed or removed relative to
// it (on Windows by NT's calls, which take a folder's handle beside a name).

// Whether the system's file names follow Windows' rules (device names, the characters it
// forbids), which every name written here must then meet.
extern const bool SYS_WINDOWS_FILE_NAMES;

// Opens the folder pszPath, which is empty for the current folder or ends with the separator.
int SysOpenFolder(const char* pszPath, SysFolder* pFolder);
void SysCloseFolder(SysFolder hFolder);
// Opens the folder of the name pszName in hFolder as SysOpenFolder does, never through a
// link: a symbolic link in the name's place (on Windows any reparse point, a junction too) is
// refused, as anything but a folder is.
int SysOpenFolderIn(SysFolder hFolder, const char* pszName, SysFolder* pFolder);

// What a package keeps of a file or a folder beside its content: its modification time, in
// seconds since 1970-01-01 UTC and nanoseconds, and its permission bits (the mode's lowest 12)
// where the system has them, as POSIX does; Windows has none.
struct SysModeAndTime
{
	std::int64_t nSeconds;
	std::uint32_t nNanoseconds;
	bool bMode;
	std::uint32_t nMode;
};
int SysGetModeAndTime(SysFile hFile, SysModeAndTime* pAttributes);
int SysGetFolderModeAndTime(SysFolder hFolder, SysModeAndTime* pAttributes);
// The identity of the open folder, as SysGetFileIdentity gives a file's.
int SysGetFolderIdentity(SysFolder hFolder, SysFileIdentity* pIdentity);

// The permission bits a new file is made with where nothing else is asked for.
const std::uint32_t SYS_NEW_FILE_MODE = 0666;

// SysOpenForRead and SysCreateNew with the same contracts, for names of files in the folder
// (no separator in them). SysCreateNewIn makes the file with the permission bits nMode less
// the umask on POSIX (at most 0777); Windows keeps no such bits. SysRenameOverIn renames
// pszFrom to pszTo, replacing a file (or link) named pszTo in one step.
int SysOpenForReadIn(SysFolder hFolder, const char* pszName, SysFile* pFile);
int SysCreateNewIn(SysFolder hFolder, const char* pszName, SysFile* pFile, std::uint32_t nMode = SYS_NEW_FILE_MODE);
int SysRenameOverIn(SysFolder hFolder, const char* pszFrom, const char* pszTo);
int SysRemoveIn(SysFolder hFolder, const char* pszName);
// SysOpenForSharedRead for a name in the folder.
int SysOpenForSharedReadIn(SysFolder hFolder, const char* pszName, SysFile* pFile);

// Gives hTo the permission bits and, where the user may, the group of the file pszName names
// in the folder, as a file that takes its place keeps them; the file is looked at without
// opening it (a user's file that nobody may read keeps its mode too). The set-user-ID and
// set-group-ID bits are not taken over: a new file gets them only when asked for. What is no
// regular file there (a link, which is replaced and not followed), or nothing, gives nothing:
// hTo keeps what it was made with. Without bMode only the group is taken, and hTo keeps its
// mode. Nothing on Windows, where a new file takes the access its folder passes on.
int SysTakeAccessOfIn(SysFile hTo, SysFolder hFolder, const char* pszName, bool bMode = true);

// Makes the folder pszName, a name free in hParent, and opens it as SysOpenFolderToWriteIn
// does, and so that SysRemoveEmptyFolderIn may remove it: on POSIX with the permission bits
// 0777 less the umask, on Windows with the access its parent passes on. Fails with an error
// for which SysErrorIsExists() is true when the name is taken.
int SysMakeFolderIn(SysFolder hParent, const char* pszName, SysFolder* pFolder);
// SysOpenFolderIn for a folder to write in and to give its attributes
// (SysSetFolderAttributes; on Windows, where the user may not, the folder is still opened,
// and only that fails): what is no real folder there (a symbolic link, a junction or any other
// reparse point, a file, a FIFO, which is never waited on) fails with an error for which
// SysErrorIsNotFolder() is true.
int SysOpenFolderToWriteIn(SysFolder hParent, const char* pszName, SysFolder* pFolder);
bool SysErrorIsNotFolder(int nError);
// Removes the folder hFolder, empty, made as pszName in hParent, and never another: on
// Windows through its handle (SysMakeFolderIn's); on POSIX by its name, only while the name
// still names that folder. Fails where the folder is not empty.
int SysRemoveEmptyFolderIn(SysFolder hParent, const char* pszName, SysFolder hFolder);

// The value of a mode that asks for no permission bits (a Windows package's), and of a time:
// the seconds since 1970-01-01 UTC and their nanoseconds, below 1,000,000,000.
const std::uint32_t SYS_NO_MODE = 0xFFFFFFFF;
struct SysFileTime
{
	std::int64_t nSeconds;
	std::uint32_t nNanoseconds;
};
// Sets the modification time of the file hFile, open for writing, through the handle.
int SysSetFileTime(SysFile hFile, const SysFileTime& time);
// Sets, through the handle (SysOpenFolderToWriteIn's), the folder's permission bits nMode (at most
// 0777) less the umask, unless nMode is SYS_NO_MODE (Windows keeps no such bits, nor does a
// file system without chmod, FAT through FUSE), and its modification time, unless pTime is
// null.
int SysSetFolderAttributes(SysFolder hFolder, std::uint32_t nMode, const SysFileTime* pTime);

// What pszName names in the folder: a link itself, never its target.
int SysGetFileIdentityIn(SysFolder hFolder, const char* pszName, SysFileIdentity* pIdentity);
// Whether what pszName names in the folder (a link itself) is marked read-only: on Windows by
// its read-only attribute, which keeps a rename from replacing it; on POSIX by a mode that
// lets nobody write it, which a rename over it does not mind.
int SysIsReadOnlyIn(SysFolder hFolder, const char* pszName, bool* pbReadOnly);

// 0 where this process may make files in the folder, as far as the system tells without making
// one (POSIX: the folder's mode and its volume's, for the process's own user; Windows: always
// 0, as only a try tells what its permissions allow); otherwise the error a create would meet.
int SysMayCreateIn(SysFolder hFolder);

// The name under which the folder keeps what pszName, a name taken in it, reaches, into a
// target of nSize bytes with its terminating zero. On Windows a short name (the 8.3 alias,
// "LONG~FCN.TXT") reaches the file of another, long name, which is given then, and so may a
// name that the system folds onto another by a rule of its own; *pbShortName (unless null) is
// set when pszName is the file's short name. Elsewhere a name reaches only itself. Asked only of
// names already taken, as it costs a look into the folder.
int SysGetStoredNameIn(SysFolder hFolder, const char* pszName, char* pchTarget, std::size_t nSize, bool* pbShortName);

// The name under which the folder keeps hFile, a file just made there as pszName, into a target
// of nSize bytes with its terminating zero: on Windows the file's own name as the system gives
// it for the handle, which is another where the file system stored another (wine cuts a name at
// 255 bytes of UTF-8); elsewhere pszName, as a name made is kept as it was given.
int SysGetNameKeptIn(SysFolder hFolder, const char* pszName, SysFile hFile, char* pchTarget, std::size_t nSize);

// Sets *pbEvery when the folder's file system is known to hold every name this system's calls
// take, up to its length, as it is given (ext4, XFS, btrfs, tmpfs; NTFS on Windows); false
// where it may refuse or change some (FAT, exFAT, FUSE's, and every volume under wine, which
// keeps names on a volume of the host). Returns 0, or the system's error code.
int SysFolderHoldsEveryName(SysFolder hFolder, bool* pbEvery);

// Sets *pbApart when no two names that differ in a byte reach one file in the folder: its file
// system compares names as they are and keeps them whole (ext2-4, btrfs, tmpfs), and the folder
// does not fold letter case (the per-folder casefold of ext4 and tmpfs, FS_CASEFOLD_FL, which
// a folder keeps once it holds a file). False elsewhere: XFS, which may be made to fold ASCII
// letter case for the whole volume unseen by its folders, FAT, FUSE's, and every volume on
// Windows (NTFS folds by its own table and gives files short names). Returns 0, or the
// system's error code.
int SysFolderTellsNamesApart(SysFolder hFolder, bool* pbApart);

// The character in capitals by the system's own table of letter case, which may join letters
// that NTFS's table keeps apart (Georgian, Cherokee): glibc's of C.UTF-8 on POSIX, the system's
// on Windows (wine's own under wine, which folds file names by it). Only a hint of what some
// file system may take for one name; the character itself where the system has no capital.
std::uint32_t SysUpperCaseOf(std::uint32_t ch);

// What a folder lists a name as: a file, a folder, a link (a symbolic link, or on Windows any
// reparse point), something else, or unknown (the system did not say; look at it by name).
enum SysEntryKind
{
	SYS_ENTRY_FILE,
	SYS_ENTRY_FOLDER,
	SYS_ENTRY_LINK,
	SYS_ENTRY_OTHER,
	SYS_ENTRY_UNKNOWN
};
// Called for each name the folder lists; false stops the listing.
typedef bool (*SysFolderEntryFunction)(void* pContext, const char* pszName, SysEntryKind kind);
// Lists the names in the opened folder ("." and ".." aside), in the system's order, through
// the folder itself, so that no path is walked again and a folder of any path length lists.
// Returns 0, or the system's error code when the listing failed.
int SysListFolder(SysFolder hFolder, SysFolderEntryFunction pfnEntry, void* pContext);

// A file downloaded from the Internet carries a mark of where it came from: on Windows its
// Zone.Identifier stream, the Mark of the Web, which makes other programs treat it with care.
// The mark of a file is the file named by the file's name followed by SYS_ORIGIN_MARK_SUFFIX;
// where the system keeps no such marks, the suffix is null.
extern const char* const SYS_ORIGIN_MARK_SUFFIX;

// --- Held and temporary files, and syncs ------------------------------------------------

// Files that one handle serves from their creation to their removal or rename, so that their
// names are never looked up again; files that nothing is left of however the program ends; and
// the one sync policy of what a run writes.

// Takes the folder for this process's run against every other run that takes it, until
// *pLock is closed or the process ends, however it ends: fails with an error for which
// SysErrorIsInUse() is true while another process holds it. On POSIX an exclusive lock of a
// second descriptor of the folder (flock); where the folder's file system takes no locks or
// the folder may not be read, nothing is held, *pLock is SYS_NO_FILE and 0 is returned. On
// Windows nothing is held either: there a run's staging file, which it shares with nobody
// for deletion, holds the folder (see SysOpenToRemoveIn).
int SysLockFolderForRun(SysFolder hFolder, SysFile* pLock);

// SysCreateNewIn, but for reading and writing, so that the one handle serves from the file's
// creation to its removal and its name is never looked up again. On POSIX the new file is its
// owner's alone from the start, so that nobody else may open it for writing; on Windows it
// takes the folder's inherited permissions, as every new file does, but while it is open
// nobody else may write, rename or delete it (others may only read it).
int SysCreatePrivateIn(SysFolder hFolder, const char* pszName, SysFile* pFile);

// Opens what pszName names in the folder for reading and for its removal by SysRemoveHeldIn:
// a link is never followed (POSIX: ELOOP; Windows: the error that says a link is no file),
// a FIFO or a device never waited on. Fails with an error for which SysErrorIsInUse() is
// true where another process holds the file so that it may not be removed, as a run holds its
// staging file on Windows.
int SysOpenToRemoveIn(SysFolder hFolder, const char* pszName, SysFile* pFile);

// Removes the file that hFile holds, made as pszName in the folder by SysCreatePrivateIn or
// SysCreateNewIn or opened by SysOpenToRemoveIn, and never another file: on Windows through the
// handle itself; on POSIX the name is removed only when it still names that file, as seen just
// before (a file put there in between could only come from someone who may remove it anyway).
// When the name names another file, nothing is removed and *pbReplaced is set; when it names
// none (removed by another), that is done already. hFile stays open.
int SysRemoveHeldIn(SysFolder hFolder, const char* pszName, SysFile hFile, bool* pbReplaced);

// Renames pszFrom, the file that hFile holds (made by SysCreateNewIn, or named by
// SysLinkUnnamedIn), to pszTo in the folder, replacing a file (or link) of that name, and
// tells whether pszTo then names that file: on Windows the held file itself is renamed, which
// nobody else may rename meanwhile; on POSIX its name, after which *pbReplaced is set when
// pszTo names another file, one that was put under pszFrom in between. hFile stays open. On
// Windows a read-only file at pszTo is kept, and the rename fails (SysIsReadOnlyIn); POSIX
// replaces it.
int SysRenameHeldIn(SysFolder hFolder, const char* pszFrom, SysFile hFile, const char* pszTo, bool* pbReplaced);
// SysRenameHeldIn to a name that nothing has, a link to nothing included: fails with an error
// for which SysErrorIsExists() is true otherwise, and renames nothing.
int SysRenameHeldToNewIn(SysFolder hFolder, const char* pszFrom, SysFile hFile, const char* pszTo, bool* pbReplaced);

// Creates a new file for writing on the folder's volume that no name reaches (Linux's
// O_TMPFILE), so that however the program ends, nothing of it is left: it is gone with its
// handle unless SysLinkUnnamedIn gives it a name first. Returns 0 with *pFile SYS_NO_FILE
// where the folder's file system makes no such files (FUSE, FAT, NFS) or the system has none
// (Windows): the caller makes a file with a name instead. On POSIX the file has the permission
// bits nMode less the umask.
int SysCreateUnnamedIn(SysFolder hFolder, SysFile* pFile, std::uint32_t nMode = SYS_NEW_FILE_MODE);
// Gives hFile, made by SysCreateUnnamedIn, the name pszName in the folder: fails with an error
// for which SysErrorIsExists() is true when anything has that name.
int SysLinkUnnamedIn(SysFile hFile, SysFolder hFolder, const char* pszName);

// Makes a new, empty file for reading and writing that nobody else may open and that is gone
// with its handle however the program ends: room for what comes once and is read more than
// once, as a package from a pipe. On Linux it is a file that no name reaches (O_TMPFILE) in
// $TMPDIR, or /tmp when that is unset; where that file system makes no such files, the file is
// made there as pszName, a name of a temporary file, and the name removed at once. On Windows
// it is pszName in the folder GetTempPath names (from %TMP%, else %TEMP%), shared with nobody
// and deleted on close. Fails with an error for which SysErrorIsExists() is true when the name
// is taken.
int SysCreateTemporary(const char* pszName, SysFile* pFile);

// Waits until what was written to the file is on the volume itself, so that a crash or a
// power loss after a rename over an old file cannot leave the new name without its content.
int SysFlushToDisk(SysFile hFile);

// The sync of files that replace others, in two steps, each file synced by itself, so that
// the cost grows with what the run writes and not with what other processes write to the
// same volume (a sync of the whole file system waits for all of theirs too). As soon as a
// file is written, SysStartFlushToDisk asks the system to begin writing it to the volume
// without waiting (on Linux sync_file_range with SYNC_FILE_RANGE_WRITE; nothing elsewhere):
// only a hint, whose failure the flush that follows tells. SysFlushFilesToDisk, before the
// files' renames, then does SysFlushToDisk's work for each of them: on Linux fdatasync (a
// renamed file needs its content and its size, not its times), the syncs of a batch asked of
// the system at once and waited for at once, so that the run blocks once for many files and
// one journal commit serves many of them; elsewhere file by file. It returns the first
// failure.
void SysStartFlushToDisk(SysFile hFile);
int SysFlushFilesToDisk(const SysFile* phFiles, std::size_t nCount);

// What closing hFile, a file written, would report, asked without closing it: NFS, FUSE and
// quotas tell some write errors only at a close. On POSIX the close of a second descriptor of
// the file, which asks the file system the same; nothing on Windows, whose close reports none.
int SysCheckClose(SysFile hFile);

// --- Text of the system's code pages ----------------------------------------------------

// Entry names of the payload's 8-bit form are text of the system's 8-bit code page. On
// Windows (SYS_NARROW_NAMES_DECODED true) that is the ANSI code page of the machine that runs
// the program: SysDecodeNarrowName decodes the bytes by that code page's own rules into UTF-8,
// into a target of SYS_DECODED_BYTES_PER_BYTE bytes per byte of the name, sets *pnWritten to
// the bytes written and returns 0, or the system's error code when they are no text of it.
// Elsewhere names are bytes that stay as they stand, and the function merely copies them.
extern const bool SYS_NARROW_NAMES_DECODED;
const std::size_t SYS_DECODED_BYTES_PER_BYTE = 3;
int SysDecodeNarrowName(const char* pchName, std::size_t nLength, char* pchTarget, std::size_t* pnWritten);
// Text of the OEM code page, the console's, in which cmd writes what it redirects to a file
// (850 in Western Europe, 866 in Russia), decoded as SysDecodeNarrowName decodes the ANSI
// code page's. Systems without such a code page (POSIX) have no text in it: the function
// fails there.
int SysDecodeOemText(const char* pchText, std::size_t nLength, char* pchTarget, std::size_t* pnWritten);

// Windows hands a console program its arguments wide (wmain), whole whatever the ANSI code
// page holds. SysWideArgumentToUtf8 writes one of them as UTF-8 into a target of nSize bytes
// with its terminating zero, and returns the bytes the whole form takes with its zero (0 when
// the system cannot convert it); a call with nSize 0 measures. Only win32.cpp has it: on other
// systems arguments are bytes, handed on as they stand.
std::size_t SysWideArgumentToUtf8(const wchar_t* pwszArgument, char* pchTarget, std::size_t nSize);

// --- Random bytes -----------------------------------------------------------------------

// Fills the nCount bytes at pBuffer from the system's source of random bytes, which nobody can
// predict or repeat (getrandom on Linux, BCryptGenRandom on Windows). Returns 0, or the
// system's error code, and then the bytes are not to be used.
int SysGetRandomBytes(void* pBuffer, std::size_t nCount);

// The time of nSeconds since 1970 UTC in the local zone, as the system (or TZ) sets it, into
// *pLocal: false where the system cannot tell it (a time before 1970 on Windows).
bool SysLocalTime(std::time_t nSeconds, std::tm* pLocal);
