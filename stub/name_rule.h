// The name rule: which entry names may be written as files in the executable directory.
//
// A name is written only when it is a plain file name that denotes exactly one file in that
// directory on every system: no directory or drive part, no character that Windows forbids,
// no control character, no trailing dot or space (which Windows drops, reaching another
// file), no device name, not longer than a file name may be, and not one of the run's own
// files. Linux applies the same rule, so
// that a package behaves the same everywhere.
#pragma once

#include "framework/afx.h"

// The longest file name, in UTF-16 units, as both Windows and the usual Linux file systems
// count it: an 8-bit name (bytes on Linux, the ANSI code page's text on Windows) or a 16-bit
// name with more units never becomes a file.
const int MAX_NAME_UNITS = 255;
// No UTF-16 unit takes more than three bytes of UTF-8, so a longer name of the system's 8-bit
// text is too long whatever it holds; the reader need hold no more of a name than this and
// one byte besides.
const int MAX_NAME_BYTES = 3 * MAX_NAME_UNITS;

// Null when the name of nLength bytes may be written; otherwise why it may not.
// pszOwnFileName is the package's own file name (no directory), compared without regard to
// letter case, as is the staging file's name.
LPCSTR CheckEntryName(LPCSTR pchName, int nLength, LPCSTR pszOwnFileName);

// Compares two names of UTF-8 without regard to letter case (FoldNameCase).
BOOL NamesMatchIgnoringCase(LPCSTR pszA, LPCSTR pszB);

// The character as the rule compares names: as NTFS compares file names, unit by unit, by
// the upcase table every NTFS volume holds (Ä as ä, but ς apart from σ and ı apart from i);
// every value beyond the Basic Multilingual Plane as it is. Names that differ only in letter
// case, so compared, fold to the same characters.
std::uint32_t FoldNameCase(std::uint32_t ch);
