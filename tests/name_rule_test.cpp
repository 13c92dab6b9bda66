// The name rule: which entry names, paths, may become files and folders beneath the package.
// The same rule holds on every platform, so this table runs on Linux and under wine alike.
#include "stub/name_rule.h"
#include "stub/problem_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Repeat(const std::string& text, int nTimes)
{
	std::string out;
	for (int i = 0; i < nTimes; ++i)
		out += text;
	return out;
}

std::string LowerAscii(std::string text)
{
	for (char& ch : text)
		if (ch >= 'A' && ch <= 'Z')
			ch = static_cast<char>(ch - 'A' + 'a');
	return text;
}

// Every other letter lowered: "CoNiN$".
std::string MixedCase(std::string text)
{
	for (std::size_t i = 1; i < text.size(); i += 2)
		text[i] = LowerAscii(std::string(1, text[i]))[0];
	return text;
}

LPCSTR Check(const std::string& name)
{
	return CheckEntryName(name.data(), static_cast<int>(name.size()), "Pack.exe", NAME_SYSTEM_WINDOWS);
}

std::string Quoted(const std::string& name)
{
	return static_cast<LPCSTR>(QuoteName(CString(name.data(), static_cast<int>(name.size()))));
}

struct NameCase
{
	std::string name;
	bool allowed;
};

const NameCase kNames[] = {
	// Paths: components by '/', a folder entry's trailing '/'; nothing that leaves the folder
	// or names no component.
	{"a/b.txt", true},
	{"a/b/c/", true},
	{"a/", true},
	{"/abs.txt", false},
	{"/", false},
	{"a//b", false},
	{"a//", false},
	{"a/./b", false},
	{"a/../b", false},
	{"../b", false},
	{"a/..", false},
	{"./", false},
	{"a\\b.txt", false},
	{"..\\up.txt", false},
	{"C:x.txt", false},
	{"C:", false},
	{".", false},
	{"..", false},
	// Characters Windows forbids, control characters, an embedded NUL.
	{"a*b", false},
	{"a?b", false},
	{"a\"b", false},
	{"a<b", false},
	{"a>b", false},
	{"a|b", false},
	{"tab\tname", false},
	{"line\nbreak", false},
	{"a\x1f", false},
	{"del\x7f", false},
	{std::string("a\0b", 3), false},
	// Windows drops a trailing dot or space and so reaches another file.
	{"name.", false},
	{"name ", false},
	{"name.txt.", false},
	// The run's own files, in any case.
	{"temp.tmp", false},
	{"TEMP.TMP", false},
	{"Temp.Tmp", false},
	{"Pack.exe", false},
	{"PACK.EXE", false},
	// Plain names.
	{"a", true},
	{"a.txt", true},
	{"Report (final), v2 [draft] = 100% & more_'x'-1.DAT", true},
	{"with space.txt", true},
	{"caf\xc3\xa9.dat", true},
	{"\xe6\x97\xa5\xe6\x9c\xac.txt", true},
	{".hidden", true},
	{"a..b", true},
	{"COM10", true},
	{"LPT", true},
	{"CONSOLE.txt", true},
	{"xcon", true},
	{"nul_.txt", true},
	{"com1x.txt", true},
	{"temp.tmp.bak", true},
	{"Pack.exe.old", true},
	// Each component by the flat rules; the run's own files only in its own folder.
	{"CON/x.txt", false},
	{"a/nul.txt", false},
	{"a./b", false},
	{"a /b", false},
	{"a/b:c", false},
	{"temp.tmp/x", false},
	{"TEMP.TMP/", false},
	{"pack.exe/x", false},
	{"a/temp.tmp", true},
	{"a/Pack.exe", true},
	{std::string(255, 'n') + "/" + std::string(255, 'n'), true},
	{"a/" + std::string(256, 'n'), false},
	// A whole path of up to 4,095 bytes.
	{Repeat(std::string(254, 'n') + "/", 16) + std::string(4095 - 16 * 255, 'n'), true},
	{Repeat(std::string(254, 'n') + "/", 16) + std::string(4096 - 16 * 255, 'n'), false},
	// Up to 255 UTF-16 units, however many bytes of UTF-8 they take.
	{std::string(255, 'n'), true},
	{std::string(256, 'n'), false},
	{std::string(64 * 1024, 'n'), false},
	{Repeat("\xc3\xa9", 255), true},                    // two bytes a unit
	{Repeat("\xe2\x82\xac", 255), true},                // three bytes a unit: 765 bytes
	{Repeat("\xe2\x82\xac", 256), false},               // 768 bytes
	{Repeat("\xf0\x9f\x98\x80", 127) + "a", true},      // two units a character
	{Repeat("\xf0\x9f\x98\x80", 128), false},           // 256 units in 512 bytes
	{Repeat("\xe2\x82\xac", 254) + "\xe2\x82", false},  // a cut character is a unit a byte
	{std::string(256, '\xa9'), false},                  // bytes that begin no character
	{std::string(255, '\xe9'), true},
};

// Every name Windows reserves for a device, alone or with extensions, in any letter case,
// with spaces before the dot; and the names next to them, which are files.
const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
	"COM7", "COM8", "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
	"COM\xc2\xb9", "COM\xc2\xb2", "COM\xc2\xb3", "LPT\xc2\xb9", "LPT\xc2\xb2", "LPT\xc2\xb3", "COM\xb9", "LPT\xb3",
	"CONIN$", "CONOUT$"};
const char* const kDeviceSuffixes[] = {"", ".txt", ".tar.gz", " .txt", "   .x", ".", ".."};
const char* const kNearDevices[] = {"COM10", "LPT", "COM", "CONIN", "CONOUT", "CON$", "CONIN$x", "xCON", "CONSOLE",
	"COM\xc2\xb9\x30", "COM\xe2\x81\xb4", "COM\xc2\xb0", "LPT\xc2\xb5", "NUL_", "COM 1", "AUX1", "PRN0"};

TEST(NameRule, RefusesEveryUnsafeNameAndAllowsPlainOnes)
{
	for (const NameCase& c : kNames)
	{
		LPCSTR pszRefusal = Check(c.name);
		EXPECT_EQ(pszRefusal == nullptr, c.allowed)
			<< Quoted(c.name) << ": " << (pszRefusal != nullptr ? pszRefusal : "allowed");
	}
}

TEST(NameRule, RefusesEveryDeviceNameInEveryForm)
{
	for (const char* pszDevice : kDevices)
		for (const std::string& base : {std::string(pszDevice), LowerAscii(pszDevice), MixedCase(pszDevice)})
			for (const char* pszSuffix : kDeviceSuffixes)
			{
				const std::string name = base + pszSuffix;
				LPCSTR pszRefusal = Check(name);
				EXPECT_NE(pszRefusal, nullptr) << Quoted(name);
				// A trailing dot is refused before the device is looked at.
				if (pszRefusal != nullptr && name.back() != '.')
				{
					EXPECT_STREQ(pszRefusal, "Windows reserves the name for a device") << Quoted(name);
				}
			}
	for (const char* pszNear : kNearDevices)
		for (const char* pszSuffix : {"", ".txt"})
			EXPECT_EQ(Check(std::string(pszNear) + pszSuffix), nullptr) << Quoted(std::string(pszNear) + pszSuffix);
}

// A Linux package holds what a Linux file system holds: refused is only what no file there
// can be named (its limit is 255 bytes, however few characters), and the run's own files.
TEST(NameRule, ForLinuxRefusesOnlyWhatLinuxCannotHold)
{
	const NameCase cases[] = {
		{"", false},
		{".", false},
		{"..", false},
		{"a/b", true},
		{"a/b/", true},
		{"/abs", false},
		{"a//b", false},
		{"a/../b", false},
		{"a/./b", false},
		{"CON/aux/x:y.", true},
		{"temp.tmp/x", false},
		{"x/temp.tmp", true},
		{"a/" + std::string(256, 'n'), false},
		{std::string("a\0b", 3), false},
		{"tab\tname", false},
		{"del\x7f", false},
		{"temp.tmp", false},
		{"TEMP.TMP", false},
		{"Pack.exe", false},
		{std::string(255, 'n'), true},
		{std::string(256, 'n'), false},
		{Repeat("\xc3\xa9", 128), false},  // 128 UTF-16 units in 256 bytes
		{"aux.txt", true},
		{"CON", true},
		{"com1.log", true},
		{"C:x", true},
		{"a?b", true},
		{"a|b*<>\"", true},
		{"a\\b", true},
		{"x.", true},
		{"b ", true},
		{"...", true},
		{".hidden", true},
	};
	for (const NameCase& c : cases)
	{
		LPCSTR pszRefusal =
			CheckEntryName(c.name.data(), static_cast<int>(c.name.size()), "Pack.exe", NAME_SYSTEM_LINUX);
		EXPECT_EQ(pszRefusal == nullptr, c.allowed)
			<< Quoted(c.name) << ": " << (pszRefusal != nullptr ? pszRefusal : "allowed");
	}
}

// Names compare as Windows compares them, whatever the script: the staging file's and the
// package's own name are refused in any letter case.
TEST(NameRule, FoldsTheCaseOfEveryLetter)
{
	EXPECT_TRUE(NamesMatchIgnoringCase("\xc3\x84rger.txt", "\xc3\xa4RGER.TXT"));  // Ärger, ärger
	EXPECT_TRUE(NamesMatchIgnoringCase("\xd0\x94.txt", "\xd0\xb4.txt"));          // Д, д
	EXPECT_TRUE(NamesMatchIgnoringCase("\xef\xbc\xa1", "\xef\xbd\x81"));          // Ａ, ａ
	EXPECT_FALSE(NamesMatchIgnoringCase("\xc3\x84", "A"));
	EXPECT_FALSE(NamesMatchIgnoringCase("u\xcc\x88", "\xc3\xbc"));  // decomposed and composed ü
	EXPECT_FALSE(NamesMatchIgnoringCase("\xc3\xa4", "\xc3"));
	EXPECT_FALSE(NamesMatchIgnoringCase("\xe4", "\xc4"));  // bytes that are no UTF-8 stay apart
	EXPECT_NE(CheckEntryName("\xc3\xa4.EXE", 6, "\xc3\x84.exe", NAME_SYSTEM_WINDOWS), nullptr);
}

// A refusal names the component it concerns in a path of several, and only there.
TEST(NameRule, NamesTheComponentItRefuses)
{
	const struct
	{
		std::string name;
		std::string refusal;
	} cases[] = {
		{"CON/x.txt", "its component 'CON': Windows reserves the name for a device"},
		{"a/b/c:d", "its component 'c:d': a colon is not allowed in a file name"},
		{"temp.tmp/x", "its component 'temp.tmp': the name of the staging file"},
		{"CON", "Windows reserves the name for a device"},
		{"a/../b", "a path must not hold a component '.' or '..'"},
		{"/a", "a path must not begin with a slash"},
		{"", "an empty name is not allowed"},
		{"a/b/", ""},
	};
	for (const auto& c : cases)
		EXPECT_STREQ(
			DescribeNameRefusal(c.name.data(), static_cast<int>(c.name.size()), "Pack.exe", NAME_SYSTEM_WINDOWS),
			c.refusal.c_str())
			<< c.name;
}

}  // namespace

namespace {

// Names in problem lines: text as it stands, but nothing that could move a terminal's cursor,
// reorder the line or hide a part of it, and no bytes that are no text.
TEST(QuoteName, ShowsTextAndEscapesWhatMustNotReachATerminal)
{
	const struct
	{
		std::string name;
		std::string quoted;
	} cases[] = {
		{"plain.txt", "'plain.txt'"},
		{"C:\\Users\\\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "'C:\\Users\\\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd'"},  // Иван
		{"\xe6\x97\xa5\xe6\x9c\xac.txt \xf0\x9f\x98\x80", "'\xe6\x97\xa5\xe6\x9c\xac.txt \xf0\x9f\x98\x80'"},
		{"it's", "'it\\x27s'"},
		{"bell\a", "'bell\\x07'"},
		{std::string("x\0y", 3), "'x\\x00y'"},
		{"del\x7f", "'del\\x7f'"},
		{"c1\xc2\x9b", "'c1\\xc2\\x9b'"},                                                  // the C1 control CSI
		{"line\xe2\x80\xa8para\xe2\x80\xa9", "'line\\xe2\\x80\\xa8para\\xe2\\x80\\xa9'"},  // LINE, PARAGRAPH SEPARATOR
		{"exe.\xe2\x80\xaetxt", "'exe.\\xe2\\x80\\xaetxt'"},                               // RIGHT-TO-LEFT OVERRIDE
		{"\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9\xd8\x9c",
			"'\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x81\\xa6\\xe2\\x81\\xa9\\xd8\\x9c'"},
		// ZERO WIDTH SPACE, WORD JOINER, ZERO WIDTH NO-BREAK SPACE (the byte-order mark)
		{"a\xe2\x80\x8b\xe2\x81\xa0\xef\xbb\xbf.txt", "'a\\xe2\\x80\\x8b\\xe2\\x81\\xa0\\xef\\xbb\\xbf.txt'"},
		{"caf\xe9", "'caf\\xe9'"},              // Latin-1, no UTF-8
		{"\xed\xa0\x80", "'\\xed\\xa0\\x80'"},  // an unpaired surrogate
		{"\xc3", "'\\xc3'"},                    // cut inside a character
		{std::string(300, 'n'), "'" + std::string(256, 'n') + "'..."},
		// The cut falls between two characters: 85 of three bytes fit into 256.
		{Repeat("\xe2\x82\xac", 100), "'" + Repeat("\xe2\x82\xac", 85) + "'..."},
	};
	for (const auto& c : cases)
		EXPECT_EQ(Quoted(c.name), c.quoted);
}

}  // namespace
