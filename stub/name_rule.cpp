#include "name_rule.h"

#include "stub/staging.h"

#include <cstring>

namespace {

// Whether the name's part before its first dot, trailing spaces dropped as Windows drops
// them, is a device name: CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9, in any letter case.
BOOL IsDeviceName(LPCSTR pchName, int nLength)
{
	int nBase = 0;
	while (nBase < nLength && pchName[nBase] != '.')
		++nBase;
	while (nBase > 0 && pchName[nBase - 1] == ' ')
		--nBase;
	char szBase[5] = {};
	if (nBase < 3 || nBase > 4)
		return FALSE;
	for (int i = 0; i < nBase; ++i)
		szBase[i] = FoldNameCase(pchName[i]);
	if (nBase == 3)
		return std::strcmp(szBase, "CON") == 0 || std::strcmp(szBase, "PRN") == 0 || std::strcmp(szBase, "AUX") == 0 ||
			std::strcmp(szBase, "NUL") == 0;
	return (std::strncmp(szBase, "COM", 3) == 0 || std::strncmp(szBase, "LPT", 3) == 0) && szBase[3] >= '1' &&
		szBase[3] <= '9';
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
