// Shell patterns as --exclude matches them against file names.
#include "tools/selfpack/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The whole name has to match, not just its start: "*.log" takes "x.log" but refuses "x.log.1".
TEST(ShellPattern, MatchesNamesAsTheShellDoes)
{
	// The C++ literal "\\*" is a backslash and a star, so it matches only a star itself. A "]"
	// first in a bracket, even after "!", belongs to the set, and a "-" last stands for itself.
	const struct
	{
		const char* pattern;
		const char* name;
		bool matches;
	} cases[] = {
		{"a.txt", "a.txt", true}, {"a.txt", "a.txT", false}, {"", "", true}, {"", "a", false}, {"*", "", true},
		{"*", "anything.at.all", true}, {"*.log", "x.log", true}, {"*.log", "x.log.1", false},
		{"*.log*", "x.log.1", true}, {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbYbZ", false}, {"**a", "bba", true},
		{"?", "", false}, {"?", "x", true}, {"?.txt", "ab.txt", false}, {"[ab].*", "b.c", true},
		{"[ab].*", "c.c", false}, {"[a-c]", "b", true}, {"[a-c]", "d", false}, {"[!a-c]", "d", true},
		{"[^a-c]", "a", false}, {"[]]", "]", true}, {"[!]]", "]", false}, {"[a-]", "-", true},
		{"[", "[", true},  // no closing bracket: the bracket itself
		{"a[", "a[", true}, {"\\*", "*", true}, {"\\*", "x", false}, {"\\[a]", "[a]", true}, {"[\\]]", "]", true},
		{"caf\xc3\xa9*", "caf\xc3\xa9.txt", true},  // bytes as they are
	};
	// EXPECT_EQ carries on after a mismatch, so one run reports every failing row, told apart by
	// the pattern and name printed.
	for (const auto& c : cases)
		EXPECT_EQ(selfpack::MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

}  // namespace
