#include "name_rule.h"

#include "stub/staging.h"

#include <cstring>

namespace {

// Whether the name's part before its first dot, trailing spaces dropped as Windows drops
// them, is a device name in any letter case: CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM or
// LPT followed by a digit 0-9 or a superscript digit 1-3.
BOOL IsDeviceName(LPCSTR pchName, int nLength)
{
	int nBase = 0;
	while (nBase < nLength && pchName[nBase] != '.')
		++nBase;
	while (nBase > 0 && pchName[nBase - 1] == ' ')
		--nBase;
	static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
	char szBase[8] = {};
	if (nBase < 3 || nBase >= static_cast<int>(sizeof szBase))
		return FALSE;
	for (int i = 0; i < nBase; ++i)
		szBase[i] = FoldNameCase(pchName[i]);
	for (LPCSTR pszDevice : DEVICES)
		if (std::strcmp(szBase, pszDevice) == 0)
			return TRUE;
	if (std::strncmp(szBase, "COM", 3) != 0 && std::strncmp(szBase, "LPT", 3) != 0)
		return FALSE;
	// The superscripts in UTF-8, and as the one byte of the Western ANSI code page, which an
	// 8-bit name holds on Windows and which Linux then refuses alike.
	static const char* const SUPERSCRIPTS[] = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3", "\xB9", "\xB2", "\xB3"};
	LPCSTR pszNumber = szBase + 3;
	if (pszNumber[0] >= '0' && pszNumber[0] <= '9' && pszNumber[1] == '\0')
		return TRUE;
	for (LPCSTR pszSuperscript : SUPERSCRIPTS)
		if (std::strcmp(pszNumber, pszSuperscript) == 0)
			return TRUE;
	return FALSE;
}

// The name's length in UTF-16 units, the measure of the file systems' limit: a character of
// four UTF-8 bytes takes two units, any other one; a byte that begins no character of UTF-8
// counts as one unit of its own. So no unit takes more than three bytes.
int Utf16Length(LPCSTR pchName, int nLength)
{
	int nUnits = 0;
	for (int i = 0; i < nLength; ++nUnits)
	{
		unsigned char ch = static_cast<unsigned char>(pchName[i]);
		int nBytes = ch >= 0xF0 && ch <= 0xF4 ? 4 : ch >= 0xE0 && ch <= 0xEF ? 3 : ch >= 0xC2 && ch <= 0xDF ? 2 : 1;
		int nTrail = 1;
		while (
			nTrail < nBytes && i + nTrail < nLength && (static_cast<unsigned char>(pchName[i + nTrail]) & 0xC0) == 0x80)
			++nTrail;
		if (nTrail < nBytes)
			nBytes = 1;
		if (nBytes == 4)
			++nUnits;
		i += nBytes;
	}
	return nUnits;
}

// Why a character may not stand in a name, or null when it may.
LPCSTR ForbiddenCharacterReason(unsigned char ch)
{
	switch (ch)
	{
	case '/': return "a slash is not allowed in a file name";
	case '\\': return "a backslash is not allowed in a file name";
	case ':': return "a colon is not allowed in a file name";
	case '*': return "an asterisk is not allowed in a file name";
	case '?': return "a question mark is not allowed in a file name";
	case '"': return "a double quote is not allowed in a file name";
	case '<': return "a less-than sign is not allowed in a file name";
	case '>': return "a greater-than sign is not allowed in a file name";
	case '|': return "a vertical bar is not allowed in a file name";
	}
	if (ch < 0x20 || ch == 0x7F)
		return "a control character is not allowed in a file name";
	return nullptr;
}

}  // namespace

char FoldNameCase(char ch)
{
	return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

BOOL NamesMatchIgnoringCase(LPCSTR pszA, LPCSTR pszB)
{
	for (; *pszA != '\0' && FoldNameCase(*pszA) == FoldNameCase(*pszB); ++pszA, ++pszB)
	{
	}
	return *pszA == *pszB;
}

LPCSTR CheckEntryName(LPCSTR pchName, int nLength, LPCSTR pszOwnFileName)
{
	if (nLength <= 0)
		return "an empty name is not allowed";
	if (nLength > MAX_NAME_BYTES || Utf16Length(pchName, nLength) > MAX_NAME_UNITS)
		return "a file name must not be longer than 255 UTF-16 units";
	for (int i = 0; i < nLength; ++i)
	{
		LPCSTR pszReason = ForbiddenCharacterReason(static_cast<unsigned char>(pchName[i]));
		if (pszReason != nullptr)
			return pszReason;
	}
	char chLast = pchName[nLength - 1];
	if (chLast == '.')
		return "a file name must not end with a dot";
	if (chLast == ' ')
		return "a file name must not end with a space";
	if (IsDeviceName(pchName, nLength))
		return "Windows reserves the name for a device";
	if (NamesMatchIgnoringCase(pchName, STAGING_FILE_NAME))
		return "the name of the staging file";
	if (NamesMatchIgnoringCase(pchName, pszOwnFileName))
		return "the name of the package itself";
	return nullptr;
}
