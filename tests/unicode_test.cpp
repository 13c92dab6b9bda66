// The conversions between UTF-8 and UTF-16 that names and paths take on Windows: every
// sequence of units comes back whole, unpaired surrogates included, and malformed UTF-8 is
// refused.
#include "framework/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string ToUtf8(const std::vector<std::uint16_t>& units)
{
	std::string text(UTF8_BYTES_PER_UTF16_UNIT * units.size(), '\0');
	text.resize(Utf16ToUtf8(units.data(), units.size(), &text[0], text.size()));
	return text;
}

// Empty with ok false when the bytes are refused.
std::vector<std::uint16_t> ToUtf16(const std::string& text, bool bSurrogatesAllowed, bool& ok)
{
	std::vector<std::uint16_t> units(text.size());
	std::size_t count = 0;
	ok = Utf8ToUtf16(text.data(), text.size(), units.data(), &count, bSurrogatesAllowed);
	units.resize(ok ? count : 0);
	return units;
}

TEST(Unicode, UnitsSurviveTheRoundTrip)
{
	const struct
	{
		std::vector<std::uint16_t> units;
		std::string utf8;
	} cases[] = {
		{{'a', 0x7F}, "a\x7F"},
		{{0xE9, 0x7FF}, "\xC3\xA9\xDF\xBF"},
		{{0x800, 0x20AC, 0xFFFF}, "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
		{{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
		{{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
		// Unpaired surrogates: alone, at the end, and a pair in the wrong order.
		{{0xD800, 'a'}, "\xED\xA0\x80\x61"},
		{{'a', 0xDBFF}, "a\xED\xAF\xBF"},
		{{0xDC00, 0xD800}, "\xED\xB0\x80\xED\xA0\x80"},
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(ToUtf8(c.units), c.utf8);
		bool ok = false;
		EXPECT_EQ(ToUtf16(c.utf8, true, ok), c.units) << c.utf8;
		EXPECT_TRUE(ok) << c.utf8;
	}
}

TEST(Unicode, StopsBeforeACharacterThatDoesNotFit)
{
	const std::vector<std::uint16_t> units = {'a', 0x20AC};
	char target[3];
	EXPECT_EQ(Utf16ToUtf8(units.data(), units.size(), target, sizeof target), 1u);
}

TEST(Unicode, RefusesMalformedUtf8)
{
	const char* const malformed[] = {
		"\x80",              // a continuation byte first
		"\xC3",              // a character cut at the end
		"\xC3\x61",          // a missing continuation byte
		"\xC0\xAF",          // an overlong slash
		"\xE0\x80\xAF",      // another one
		"\xE0\x82\x80",      // U+0080 in three bytes: only the three-byte minimum refuses it
		"\xF0\x8F\xBF\xBF",  // U+FFFF in four bytes
		"\xF4\x90\x80\x80",  // beyond U+10FFFF
		"\xFF",              // no lead byte at all
	};
	for (const char* text : malformed)
	{
		bool ok = true;
		ToUtf16(text, true, ok);
		EXPECT_FALSE(ok) << text;
	}
	bool ok = true;
	ToUtf16("\xED\xA0\x80", false, ok);
	EXPECT_FALSE(ok) << "a surrogate where strict UTF-8 is asked for";
}

}  // namespace
