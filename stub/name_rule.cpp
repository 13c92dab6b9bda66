#include "name_rule.h"

#include "framework/unicode.h"
#include "platform/platform.h"
#include "stub/problem_log.h"
#include "stub/staging_name.h"

#include <cstring>

namespace {

// Whether the name's part before its first dot, of nBase bytes, trailing spaces dropped as
// Windows drops them, is a device name in any letter case: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, or COM or LPT followed by a digit 0-9 or a superscript digit 1-3.
BOOL IsDeviceName(LPCSTR pchName, int nBase)
{
	while (nBase > 0 && pchName[nBase - 1] == ' ')
		--nBase;
	static const char* const DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
	char szBase[8] = {};
	if (nBase < 3 || nBase >= static_cast<int>(sizeof szBase))
		return FALSE;
	for (int i = 0; i < nBase; ++i)
	{
		unsigned char ch = static_cast<unsigned char>(pchName[i]);
		szBase[i] = ch < 0x80 ? static_cast<char>(FoldNameCase(ch)) : pchName[i];
	}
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

// The name's length in UTF-16 units, the measure of the file systems' limit: a character
// beyond the Basic Multilingual Plane takes two units, any other one, and so does a byte that
// begins no character of UTF-8. So no unit takes more than three bytes.
int Utf16Length(LPCSTR pchName, int nLength)
{
	int nUnits = 0;
	LPCSTR pchEnd = pchName + nLength;
	while (pchName < pchEnd)
	{
		std::uint32_t ch = NextUtf8Character(pchName, pchEnd);
		nUnits += ch >= 0x10000 && ch < UTF8_STRAY_BYTE ? 2 : 1;
	}
	return nUnits;
}

// What a character means to the rule: CHARACTER_RULES gives, for each byte, CHARACTER_PLAIN
// or CHARACTER_DOT, or else the index of the reason it may not stand in a name here. A table,
// so that checking a name is one pass of one look-up per character.
constexpr BYTE CHARACTER_PLAIN = 0;
constexpr BYTE CHARACTER_DOT = 1;
constexpr BYTE CHARACTER_CONTROL = 2;
constexpr BYTE CHARACTER_FIRST_FORBIDDEN = 3;           // the reason of the first of FORBIDDEN_CHARACTERS
constexpr char FORBIDDEN_CHARACTERS[] = "/\\:*?\"<>|";  // in the order of their reasons
const LPCSTR CHARACTER_REASONS[] = {
	nullptr,
	nullptr,
	"a control character is not allowed in a file name",
	"a slash is not allowed in a file name",
	"a backslash is not allowed in a file name",
	"a colon is not allowed in a file name",
	"an asterisk is not allowed in a file name",
	"a question mark is not allowed in a file name",
	"a double quote is not allowed in a file name",
	"a less-than sign is not allowed in a file name",
	"a greater-than sign is not allowed in a file name",
	"a vertical bar is not allowed in a file name",
};

// nForbidden: how many of FORBIDDEN_CHARACTERS the system forbids; a Linux file system
// forbids only the first, the slash.
struct CHARACTER_RULES
{
	BYTE abRule[256];

	constexpr explicit CHARACTER_RULES(int nForbidden) : abRule()
	{
		abRule[static_cast<unsigned char>('.')] = CHARACTER_DOT;
		for (int ch = 0; ch < 0x20; ++ch)
			abRule[ch] = CHARACTER_CONTROL;
		abRule[0x7F] = CHARACTER_CONTROL;
		for (int i = 0; i < nForbidden; ++i)
			abRule[static_cast<unsigned char>(FORBIDDEN_CHARACTERS[i])] =
				static_cast<BYTE>(CHARACTER_FIRST_FORBIDDEN + i);
	}
};

constexpr CHARACTER_RULES WINDOWS_CHARACTER_RULES(sizeof FORBIDDEN_CHARACTERS - 1);
constexpr CHARACTER_RULES LINUX_CHARACTER_RULES(1);

}  // namespace

std::uint32_t FoldNameCase(std::uint32_t ch)
{
	if (ch < 0x80)
		return ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch;
	if (ch > 0xFFFF)
		return ch;
	// The upcase table that NTFS keeps on every volume ($UpCase), which Windows compares file
	// names by, as runs of units that map alike: every nStride-th one from wFirst to wLast
	// moves by nDelta. Sorted by wFirst; every unit outside the runs maps to itself.
	struct CASE_RUN
	{
		std::uint16_t wFirst;
		std::uint16_t wLast;
		std::uint8_t nStride;
		std::int32_t nDelta;
	};
	static const CASE_RUN RUNS[] = {{0x0061, 0x007A, 1, -32}, {0x00E0, 0x00F6, 1, -32}, {0x00F8, 0x00FE, 1, -32},
		{0x00FF, 0x00FF, 1, 121}, {0x0101, 0x012F, 2, -1}, {0x0133, 0x0137, 2, -1}, {0x013A, 0x0148, 2, -1},
		{0x014B, 0x0177, 2, -1}, {0x017A, 0x017E, 2, -1}, {0x0180, 0x0180, 1, 195}, {0x0183, 0x0185, 2, -1},
		{0x0188, 0x0188, 1, -1}, {0x018C, 0x018C, 1, -1}, {0x0192, 0x0192, 1, -1}, {0x0195, 0x0195, 1, 97},
		{0x0199, 0x0199, 1, -1}, {0x019A, 0x019A, 1, 163}, {0x019E, 0x019E, 1, 130}, {0x01A1, 0x01A5, 2, -1},
		{0x01A8, 0x01A8, 1, -1}, {0x01AD, 0x01AD, 1, -1}, {0x01B0, 0x01B0, 1, -1}, {0x01B4, 0x01B6, 2, -1},
		{0x01B9, 0x01B9, 1, -1}, {0x01BD, 0x01BD, 1, -1}, {0x01BF, 0x01BF, 1, 56}, {0x01C6, 0x01C6, 1, -2},
		{0x01C9, 0x01C9, 1, -2}, {0x01CC, 0x01CC, 1, -2}, {0x01CE, 0x01DC, 2, -1}, {0x01DD, 0x01DD, 1, -79},
		{0x01DF, 0x01EF, 2, -1}, {0x01F3, 0x01F3, 1, -2}, {0x01F5, 0x01F5, 1, -1}, {0x01F9, 0x021F, 2, -1},
		{0x0223, 0x0233, 2, -1}, {0x023C, 0x023C, 1, -1}, {0x0242, 0x0242, 1, -1}, {0x0247, 0x024F, 2, -1},
		{0x0250, 0x0250, 1, 10783}, {0x0251, 0x0251, 1, 10780}, {0x0253, 0x0253, 1, -210}, {0x0254, 0x0254, 1, -206},
		{0x0256, 0x0257, 1, -205}, {0x0259, 0x0259, 1, -202}, {0x025B, 0x025B, 1, -203}, {0x0260, 0x0260, 1, -205},
		{0x0263, 0x0263, 1, -207}, {0x0268, 0x0268, 1, -209}, {0x0269, 0x0269, 1, -211}, {0x026B, 0x026B, 1, 10743},
		{0x026F, 0x026F, 1, -211}, {0x0271, 0x0271, 1, 10749}, {0x0272, 0x0272, 1, -213}, {0x0275, 0x0275, 1, -214},
		{0x027D, 0x027D, 1, 10727}, {0x0280, 0x0280, 1, -218}, {0x0283, 0x0283, 1, -218}, {0x0288, 0x0288, 1, -218},
		{0x0289, 0x0289, 1, -69}, {0x028A, 0x028B, 1, -217}, {0x028C, 0x028C, 1, -71}, {0x0292, 0x0292, 1, -219},
		{0x0371, 0x0373, 2, -1}, {0x0377, 0x0377, 1, -1}, {0x037B, 0x037D, 1, 130}, {0x03AC, 0x03AC, 1, -38},
		{0x03AD, 0x03AF, 1, -37}, {0x03B1, 0x03C1, 1, -32}, {0x03C3, 0x03CB, 1, -32}, {0x03CC, 0x03CC, 1, -64},
		{0x03CD, 0x03CE, 1, -63}, {0x03D7, 0x03D7, 1, -8}, {0x03D9, 0x03EF, 2, -1}, {0x03F2, 0x03F2, 1, 7},
		{0x03F8, 0x03F8, 1, -1}, {0x03FB, 0x03FB, 1, -1}, {0x0430, 0x044F, 1, -32}, {0x0450, 0x045F, 1, -80},
		{0x0461, 0x0481, 2, -1}, {0x048B, 0x04BF, 2, -1}, {0x04C2, 0x04CE, 2, -1}, {0x04CF, 0x04CF, 1, -15},
		{0x04D1, 0x0523, 2, -1}, {0x0561, 0x0586, 1, -48}, {0x1D79, 0x1D79, 1, 35332}, {0x1D7D, 0x1D7D, 1, 3814},
		{0x1E01, 0x1E95, 2, -1}, {0x1EA1, 0x1EFF, 2, -1}, {0x1F00, 0x1F07, 1, 8}, {0x1F10, 0x1F15, 1, 8},
		{0x1F20, 0x1F27, 1, 8}, {0x1F30, 0x1F37, 1, 8}, {0x1F40, 0x1F45, 1, 8}, {0x1F51, 0x1F57, 2, 8},
		{0x1F60, 0x1F67, 1, 8}, {0x1F70, 0x1F71, 1, 74}, {0x1F72, 0x1F75, 1, 86}, {0x1F76, 0x1F77, 1, 100},
		{0x1F78, 0x1F79, 1, 128}, {0x1F7A, 0x1F7B, 1, 112}, {0x1F7C, 0x1F7D, 1, 126}, {0x1F80, 0x1F87, 1, 8},
		{0x1F90, 0x1F97, 1, 8}, {0x1FA0, 0x1FA7, 1, 8}, {0x1FB0, 0x1FB1, 1, 8}, {0x1FB3, 0x1FB3, 1, 9},
		{0x1FC3, 0x1FC3, 1, 9}, {0x1FD0, 0x1FD1, 1, 8}, {0x1FE0, 0x1FE1, 1, 8}, {0x1FE5, 0x1FE5, 1, 7},
		{0x1FF3, 0x1FF3, 1, 9}, {0x214E, 0x214E, 1, -28}, {0x2170, 0x217F, 1, -16}, {0x2184, 0x2184, 1, -1},
		{0x24D0, 0x24E9, 1, -26}, {0x2C30, 0x2C5E, 1, -48}, {0x2C61, 0x2C61, 1, -1}, {0x2C65, 0x2C65, 1, -10795},
		{0x2C66, 0x2C66, 1, -10792}, {0x2C68, 0x2C6C, 2, -1}, {0x2C73, 0x2C73, 1, -1}, {0x2C76, 0x2C76, 1, -1},
		{0x2C81, 0x2CE3, 2, -1}, {0x2D00, 0x2D25, 1, -7264}, {0xA641, 0xA65F, 2, -1}, {0xA663, 0xA66D, 2, -1},
		{0xA681, 0xA697, 2, -1}, {0xA723, 0xA72F, 2, -1}, {0xA733, 0xA76F, 2, -1}, {0xA77A, 0xA77C, 2, -1},
		{0xA77F, 0xA787, 2, -1}, {0xA78C, 0xA78C, 1, -1}, {0xFF41, 0xFF5A, 1, -32}};
	std::size_t nLow = 0;
	std::size_t nHigh = sizeof RUNS / sizeof RUNS[0];
	while (nLow < nHigh)
	{
		std::size_t nMiddle = (nLow + nHigh) / 2;
		if (RUNS[nMiddle].wLast < ch)
			nLow = nMiddle + 1;
		else
			nHigh = nMiddle;
	}
	if (nLow == sizeof RUNS / sizeof RUNS[0])
		return ch;
	const CASE_RUN& run = RUNS[nLow];
	if (ch < run.wFirst || (ch - run.wFirst) % run.nStride != 0)
		return ch;
	return static_cast<std::uint32_t>(static_cast<std::int32_t>(ch) + run.nDelta);
}

namespace {

BOOL CountedNamesMatchIgnoringCase(LPCSTR pchA, LPCSTR pchEndA, LPCSTR pchB, LPCSTR pchEndB)
{
	while (pchA < pchEndA && pchB < pchEndB)
		if (FoldNameCase(NextUtf8Character(pchA, pchEndA)) != FoldNameCase(NextUtf8Character(pchB, pchEndB)))
			return FALSE;
	return pchA == pchEndA && pchB == pchEndB;
}

BOOL CountedNamesMatchIgnoringCase(LPCSTR pchA, LPCSTR pchEndA, LPCSTR pszB)
{
	return CountedNamesMatchIgnoringCase(pchA, pchEndA, pszB, pszB + std::strlen(pszB));
}

}  // namespace

BOOL NamesMatchIgnoringCase(LPCSTR pszA, LPCSTR pszB)
{
	return CountedNamesMatchIgnoringCase(pszA, pszA + std::strlen(pszA), pszB);
}

BOOL NamesAreOneBy(NAME_SYSTEM eSystem, LPCSTR pszA, LPCSTR pszB)
{
	return eSystem == NAME_SYSTEM_WINDOWS ? NamesMatchIgnoringCase(pszA, pszB) : std::strcmp(pszA, pszB) == 0;
}

BOOL IsNameEveryVolumeHolds(LPCSTR pszName)
{
	const int nLength = static_cast<int>(std::strlen(pszName));
	return nLength <= MAX_LINUX_NAME_BYTES && CheckEntryName(pszName, nLength, "", NAME_SYSTEM_WINDOWS) == nullptr;
}

NAME_SYSTEM GetNativeNameSystem()
{
	return SYS_WINDOWS_FILE_NAMES ? NAME_SYSTEM_WINDOWS : NAME_SYSTEM_LINUX;
}

NAME_SYSTEM GetNameSystemHere(NAME_SYSTEM ePackage)
{
	return GetNativeNameSystem() == NAME_SYSTEM_WINDOWS ? NAME_SYSTEM_WINDOWS : ePackage;
}

const char NAME_TOO_LONG_FOR_FOLDER[] = "the folder's file system takes no name this long";

namespace {

BOOL IsDotComponent(LPCSTR pchName, int nLength)
{
	return (nLength == 1 && pchName[0] == '.') || (nLength == 2 && pchName[0] == '.' && pchName[1] == '.');
}

// Null when the component of nLength bytes is a plain file name by eSystem's rules; otherwise
// why it is not.
LPCSTR CheckComponent(LPCSTR pchName, int nLength, NAME_SYSTEM eSystem)
{
	if (nLength <= 0)
		return "an empty name is not allowed";
	const BOOL bWindows = eSystem == NAME_SYSTEM_WINDOWS;
	if (!bWindows && nLength > MAX_LINUX_NAME_BYTES)
		return "a file name must not be longer than " AFX_STRINGIZE(MAX_LINUX_NAME_BYTES) " bytes";
	// No name holds more UTF-16 units than bytes: only a long one needs counting.
	if (nLength > MAX_NAME_UNITS && (nLength > MAX_NAME_BYTES || Utf16Length(pchName, nLength) > MAX_NAME_UNITS))
		return "a file name must not be longer than " AFX_STRINGIZE(MAX_NAME_UNITS) " UTF-16 units";
	if (IsDotComponent(pchName, nLength))
		return "'.' and '..' name folders, not files";
	const CHARACTER_RULES& rules = bWindows ? WINDOWS_CHARACTER_RULES : LINUX_CHARACTER_RULES;
	const BYTE* pbName = reinterpret_cast<const BYTE*>(pchName);
	int nBase = nLength;  // the part before the first dot
	for (int i = 0; i < nLength; ++i)
	{
		BYTE bRule = rules.abRule[pbName[i]];
		if (bRule == CHARACTER_PLAIN)
			continue;
		if (bRule != CHARACTER_DOT)
			return CHARACTER_REASONS[bRule];
		if (nBase == nLength)
			nBase = i;
	}
	char chLast = pchName[nLength - 1];
	if (bWindows && chLast == '.')
		return "a file name must not end with a dot";
	if (bWindows && chLast == ' ')
		return "a file name must not end with a space";
	if (bWindows && IsDeviceName(pchName, nBase))
		return "Windows reserves the name for a device";
	return nullptr;
}

// CheckEntryName's work: where the reason lies in one component of a path of several,
// *pnComponent and *pnComponentLength give it; otherwise *pnComponentLength is 0.
LPCSTR CheckPath(
	LPCSTR pchName, int nLength, LPCSTR pszOwnFileName, NAME_SYSTEM eSystem, int* pnComponent, int* pnComponentLength)
{
	*pnComponentLength = 0;
	if (nLength <= 0)
		return "an empty name is not allowed";
	if (nLength > MAX_PATH_BYTES)
		return "a path must not be longer than " AFX_STRINGIZE(MAX_PATH_BYTES) " bytes";
	if (pchName[0] == '/')
		return "a path must not begin with a slash";
	LPCSTR pchEnd = pchName + nLength;
	const BOOL bPath = std::memchr(pchName, '/', static_cast<std::size_t>(nLength)) != nullptr;
	LPCSTR pchFirstEnd = nullptr;
	for (LPCSTR pchComponent = pchName; pchComponent < pchEnd;)
	{
		LPCSTR pchSlash =
			static_cast<LPCSTR>(std::memchr(pchComponent, '/', static_cast<std::size_t>(pchEnd - pchComponent)));
		LPCSTR pchComponentEnd = pchSlash != nullptr ? pchSlash : pchEnd;
		const int nComponent = static_cast<int>(pchComponentEnd - pchComponent);
		if (nComponent == 0)
			return "a path must not hold an empty component";
		if (bPath && IsDotComponent(pchComponent, nComponent))
			return "a path must not hold a component '.' or '..'";
		LPCSTR pszReason = CheckComponent(pchComponent, nComponent, eSystem);
		if (pszReason != nullptr)
		{
			*pnComponent = static_cast<int>(pchComponent - pchName);
			*pnComponentLength = bPath ? nComponent : 0;
			return pszReason;
		}
		if (pchFirstEnd == nullptr)
			pchFirstEnd = pchComponentEnd;
		// A trailing slash ends a folder entry's name: no component follows it.
		pchComponent = pchComponentEnd + 1;
	}
	// The run's own files lie in the folder it runs in: only the first component can reach them.
	const int nFirst = static_cast<int>(pchFirstEnd - pchName);
	*pnComponent = 0;
	*pnComponentLength = bPath ? nFirst : 0;
	if (CountedNamesMatchIgnoringCase(pchName, pchFirstEnd, STAGING_FILE_NAME))
		return "the name of the staging file";
	if (CountedNamesMatchIgnoringCase(pchName, pchFirstEnd, pszOwnFileName))
		return "the name of the package itself";
	*pnComponentLength = 0;
	return nullptr;
}

}  // namespace

LPCSTR CheckEntryName(LPCSTR pchName, int nLength, LPCSTR pszOwnFileName, NAME_SYSTEM eSystem)
{
	int nComponent;
	int nComponentLength;
	return CheckPath(pchName, nLength, pszOwnFileName, eSystem, &nComponent, &nComponentLength);
}

CString DescribeNameRefusal(LPCSTR pchName, int nLength, LPCSTR pszOwnFileName, NAME_SYSTEM eSystem)
{
	int nComponent;
	int nComponentLength;
	LPCSTR pszReason = CheckPath(pchName, nLength, pszOwnFileName, eSystem, &nComponent, &nComponentLength);
	if (pszReason == nullptr)
		return CString();
	if (nComponentLength == 0)
		return CString(pszReason);
	return CString("its component ") + QuoteName(CString(pchName + nComponent, nComponentLength)) + ": " + pszReason;
}
