// The name rule: which entry names may be written beneath the executable directory.
//
// An entry's name is a path: components separated by '/', a trailing '/' for a folder entry,
// no leading '/', no empty, '.' or '..' component. Each component is a plain file name that
// denotes exactly one file in its folder: no control character, not longer than a file name
// may be; and the first is not one of the run's own files. A Windows package's names meet Windows' rules besides:
// no drive part, no character that Windows forbids, no trailing dot or space (which Windows
// drops, reaching another file), no device name. A Linux package holds what a Linux file
// system holds; written on Windows, its names meet Windows' rules too.
#pragma once

#include "framework/afx.h"

// The longest file name, in UTF-16 units, as Windows counts it: an 8-bit name (bytes on
// Linux, the ANSI code page's text on Windows) or a 16-bit name with more units never becomes
// a file there. Macros, so that the reasons can spell them.
#define MAX_NAME_UNITS 255
// The longest file name, in bytes, that the usual Linux file systems hold.
#define MAX_LINUX_NAME_BYTES 255
// No UTF-16 unit takes more than three bytes of UTF-8, so a longer name of the system's 8-bit
// text is too long whatever it holds; the reader need hold no more of a name than this and
// one byte besides.
const int MAX_NAME_BYTES = 3 * MAX_NAME_UNITS;
// The longest entry name, a path, in bytes of UTF-8: the reader need hold no more of a name
// than this and one byte besides.
#define MAX_PATH_BYTES 4095

// The file names a rule admits: Windows', or those of a Linux file system, which holds up to
// 255 bytes of anything but a slash and NUL.
enum NAME_SYSTEM
{
	NAME_SYSTEM_WINDOWS,
	NAME_SYSTEM_LINUX
};

// The rules of the system this program runs on, by which a stub writes its package's names.
NAME_SYSTEM GetNativeNameSystem();
// The system whose rules a package of the system ePackage writes its names by here: its own,
// except where the program runs on Windows, where every name written must be Windows'.
NAME_SYSTEM GetNameSystemHere(NAME_SYSTEM ePackage);

// Why a name that the rules allow is not written in a folder whose file system takes no name
// that long (SysErrorIsNameTooLong), or would keep it cut short: wine's, whose Linux file
// system holds 255 bytes of UTF-8, fewer than the 255 units Windows allows.
extern const char NAME_TOO_LONG_FOR_FOLDER[];

// Null when the name of nLength bytes may be written by eSystem's rules; otherwise why it may
// not. pszOwnFileName is the package's own file name (no directory), compared with the first
// component without regard to letter case, as is the staging file's name, on every system: a
// volume that ignores letter case would take either for the other.
LPCSTR CheckEntryName(LPCSTR pchName, int nLength, LPCSTR pszOwnFileName, NAME_SYSTEM eSystem);
// CheckEntryName's reason as a problem line tells it, naming the component it concerns in a
// path of several; empty when the name may be written.
CString DescribeNameRefusal(LPCSTR pchName, int nLength, LPCSTR pszOwnFileName, NAME_SYSTEM eSystem);

// Compares two names of UTF-8 without regard to letter case (FoldNameCase).
BOOL NamesMatchIgnoringCase(LPCSTR pszA, LPCSTR pszB);

// Whether two names of UTF-8 name one file by eSystem's rule: Windows' without regard to letter
// case (NTFS's, wherever a Windows package runs), else byte by byte.
BOOL NamesAreOneBy(NAME_SYSTEM eSystem, LPCSTR pszA, LPCSTR pszB);

// Whether every volume holds the name as it is: Windows' rules admit it, and it is no longer
// than the usual Linux file systems take. Another (a colon, a trailing dot, 256 bytes of UTF-8)
// some volume refuses or keeps under another name, which only writing it tells.
BOOL IsNameEveryVolumeHolds(LPCSTR pszName);

// The character as the rule compares names: as NTFS compares file names, unit by unit, by
// the upcase table every NTFS volume holds (Ä as ä, but ς apart from σ and ı apart from i);
// every value beyond the Basic Multilingual Plane as it is. Names that differ only in letter
// case, so compared, fold to the same characters.
std::uint32_t FoldNameCase(std::uint32_t ch);
