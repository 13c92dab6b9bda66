// The name rule: which entry names may become files beside the package. The same rule holds
// on every platform, so this table runs on Linux and under wine alike.
#include "stub/name_rule.h"
#include "stub/problem_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase
{
	std::string name;
	bool allowed;
};

const NameCase kNames[] = {
	// Directory or drive parts.
	{"a/b.txt", false},
	{"/abs.txt", false},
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
	// Device names, in any case, with an extension, with spaces before the extension.
	{"CON", false},
	{"con", false},
	{"Prn.txt", false},
	{"aux.tar.gz", false},
	{"NUL", false},
	{"nul.dat", false},
	{"COM1", false},
	{"com9.log", false},
	{"LPT1", false},
	{"Lpt9.x", false},
	{"CON .txt", false},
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
	{"COM0", true},
	{"COM10", true},
	{"LPT", true},
	{"CONSOLE.txt", true},
	{"xcon", true},
	{"nul_.txt", true},
	{"com1x.txt", true},
	{"temp.tmp.bak", true},
	{"Pack.exe.old", true},
	{std::string(255, 'n'), true},
};

TEST(NameRule, RefusesEveryUnsafeNameAndAllowsPlainOnes)
{
	for (const NameCase& c : kNames)
	{
		LPCSTR pszRefusal = CheckEntryName(c.name.data(), static_cast<int>(c.name.size()), "Pack.exe");
		EXPECT_EQ(pszRefusal == nullptr, c.allowed)
			<< QuoteName(CString(c.name.data(), static_cast<int>(c.name.size()))) << ": "
			<< (pszRefusal != nullptr ? pszRefusal : "allowed");
	}
}

}  // namespace
