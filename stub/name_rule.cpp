#include "name_rule.h"

#include "stub/staging.h"

#include <cstring>

namespace {

char ToUpperAscii(char ch)
{
	return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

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
		szBase[i] = ToUpperAscii(pchName[i]);
	if (nBase == 3)
		return std::strcmp(szBase, "CON") == 0 || std::strcmp(szBase, "PRN") == 0 || std::strcmp(szBase, "AUX") == 0 ||
			std::strcmp(szBase, "NUL") == 0;
	return (std::strncmp(szBase, "COM", 3) == 0 || std::strncmp(szBase, "LPT", 3) == 0) && szBase[3] >= '1' &&
		szBase[3] <= '9';
}

}  // namespace

BOOL NamesMatchIgnoringCase(LPCSTR pszA, LPCSTR pszB)
{
	for (; *pszA != '\0' && ToUpperAscii(*pszA) == ToUpperAscii(*pszB); ++pszA, ++pszB)
	{
	}
	return *pszA == *pszB;
}

LPCSTR CheckEntryName(LPCSTR pchName, int nLength, LPCSTR pszOwnFileName)
{
	if (nLength <= 0)
		return "an empty name";
	for (int i = 0; i < nLength; ++i)
	{
		unsigned char ch = static_cast<unsigned char>(pchName[i]);
		if (ch == '/' || ch == '\\' || ch == ':')
			return "not a plain file name (it has a directory or drive part)";
		if (ch < 0x20 || ch == 0x7F)
			return "not a plain file name (it holds a control character)";
		if (std::strchr("*?\"<>|", ch) != nullptr)
			return "not a plain file name (it holds a character Windows forbids in names)";
	}
	char chLast = pchName[nLength - 1];
	if (chLast == '.' || chLast == ' ')
		return "not a plain file name (it ends with a dot or a space)";
	if (IsDeviceName(pchName, nLength))
		return "not a plain file name (Windows reserves it for a device)";
	if (NamesMatchIgnoringCase(pchName, STAGING_FILE_NAME))
		return "the name of the staging file";
	if (NamesMatchIgnoringCase(pchName, pszOwnFileName))
		return "the name of the package itself";
	return nullptr;
}
