// The producer's pure helpers, each over a table of cases: UTF-8 to UTF-16, the archive-string
// length prefix at the edges of its forms, the case key, and the JSON layout of list --json
// with its string escaping, the one place where a command's failure becomes its line, the
// search for a stub's record tag wherever its reads cut the file, and the tree statement
// behind the record, which older stubs lack.
#include "archive/endian.h"
#include "archive/payload.h"
#include "support/folder.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "tools/selfpack/commands.h"
#include "tools/selfpack/json_output.h"
#include "tools/selfpack/package_file.h"
#include "tools/selfpack/path_list.h"
#include "tools/selfpack/payload_writer.h"
#include "tools/selfpack/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// Whatever a command throws ends it as one line and exit 1, never as an abort.
TEST(ToolHelpers, RunGuardedTurnsEveryFailureIntoALine)
{
	const std::function<int()> commands[] = {
		[]() -> int { throw selfpack::Error("an error"); },
		[]() -> int { throw std::bad_alloc(); },
		[]() -> int { throw std::length_error("vector"); },
		[]() -> int { throw 42; },
	};
	for (const auto& command : commands)
	{
		testing::internal::CaptureStderr();
		EXPECT_EQ(selfpack::RunGuarded(command), selfpack::kExitFailed);
		const std::string said = testing::internal::GetCapturedStderr();
		EXPECT_EQ(said.rfind("selfpack: ", 0), 0u) << said;
		EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
	}
	EXPECT_EQ(selfpack::RunGuarded([] { return selfpack::kExitOk; }), selfpack::kExitOk);
}

TEST(ToolHelpers, Utf8ToUtf16)
{
	const struct
	{
		const char* what;
		std::string utf8;
		std::optional<std::u16string> units;  // none: not well-formed
	} cases[] = {
		{"empty", "", u""},
		{"ASCII", "a.txt", u"a.txt"},
		{"two bytes", "\xc3\xa9", u"\u00e9"},
		{"three bytes", "\xe2\x82\xac", u"\u20ac"},
		{"the last of the basic plane", "\xef\xbf\xbf", u"\uffff"},
		{"four bytes: a surrogate pair", "\xf0\x9f\x98\x80", std::u16string{0xD83D, 0xDE00}},
		{"the last character", "\xf4\x8f\xbf\xbf", std::u16string{0xDBFF, 0xDFFF}},
		{"a zero byte", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
		{"a lone continuation byte", "\x80", std::nullopt},
		{"cut after the lead byte", "a\xc3", std::nullopt},
		{"cut inside three bytes", "\xe2\x82", std::nullopt},
		{"a bad continuation byte", "\xe2\x28\xa1", std::nullopt},
		{"an overlong two-byte form", "\xc0\xaf", std::nullopt},
		{"an overlong three-byte form", "\xe0\x80\xaf", std::nullopt},
		{"a surrogate", "\xed\xa0\x80", std::nullopt},
		{"beyond the last character", "\xf4\x90\x80\x80", std::nullopt},
		{"a byte no character starts with", "\xff", std::nullopt},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		std::u16string units = u"left over";
		bool wellFormed = payload::Utf8ToUtf16(c.utf8, units);
		EXPECT_EQ(wellFormed, c.units.has_value());
		EXPECT_EQ(selfpack::IsUtf8(c.utf8), c.units.has_value());
		EXPECT_TRUE(!c.units || units == *c.units);
	}
}

TEST(ToolHelpers, LengthPrefixInItsShortestForm)
{
	const struct
	{
		std::uint32_t length;
		const char* hex;
	} cases[] = {
		{0, "00"},
		{0xFE, "fe"},
		{0xFF, "ffff00"},
		{0x100, "ff0001"},
		{0xFFFD, "fffdff"},
		{0xFFFE,
			"ffffff"
			"feff0000"},
		{0xFFFF,
			"ffffff"
			"ffff0000"},
		{0x12345678,
			"ffffff"
			"78563412"},
	};
	for (const auto& c : cases)
	{
		std::string prefix;
		payload::AppendLength(prefix, c.length);
		EXPECT_EQ(selfpack::HexOf(prefix), c.hex) << "length " << c.length;
	}
}

TEST(ToolHelpers, CaseKeyFoldsEveryLetter)
{
	const struct
	{
		std::string name;
		std::string key;
	} cases[] = {
		{"", ""},
		{"readme.txt", "README.TXT"},
		{"ReadMe.TXT", "README.TXT"},
		{"a@Z[z`{", "A@Z[Z`{"},  // the neighbours of the letters stay
		// Grüße: ü as Windows folds it; ß has no single capital and stays.
		{"Gr\xc3\xbc\xc3\x9f\x65", "GR\xc3\x9c\xc3\x9f\x45"},
		{"\xd0\xb4\xef\xbd\x81", "\xd0\x94\xef\xbc\xa1"},  // д, ａ
		{"\xfc\x61", "\xfc\x41"},                          // a byte that is no UTF-8 stays
		{std::string("a\0b", 3), std::string("A\0B", 3)},
	};
	for (const auto& c : cases)
		EXPECT_EQ(selfpack::CaseKey(c.name), c.key) << c.name;
}

TEST(ToolHelpers, JsonStringsEscaped)
{
	const struct
	{
		std::string text;
		std::string json;
	} cases[] = {
		{"", "\"\""}, {"plain.txt", "\"plain.txt\""}, {"q\"\\", "\"q\\\"\\\\\""}, {"\x01\x1f", "\"\\u0001\\u001f\""},
		{"\t\n", "\"\\t\\n\""}, {std::string("\0", 1), "\"\\u0000\""},
		{"/\x7f", "\"/\x7f\""},                                        // JSON need not escape these
		{"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},  // UTF-8 stays as it is
		{"a\xff", "\"a\xef\xbf\xbd\""},                                // a bad byte becomes U+FFFD
	};
	for (const auto& c : cases)
		EXPECT_EQ(selfpack::FormatJson(c.text), c.json) << selfpack::HexOf(c.text);
}

TEST(ToolHelpers, JsonLayout)
{
	nlohmann::ordered_json inner;
	inner["kind"] = "other bytes";
	inner["size"] = 3;
	selfpack::JsonDocument document;
	std::string text = document.BeginArray("z");
	text += document.Element(inner);
	text += document.Element(nlohmann::ordered_json::array({inner, 1}));
	text += document.EndArray();
	text += document.BeginArray("empty");
	text += document.EndArray();
	text += document.Member("inner", inner);
	text += document.Member("list", nlohmann::ordered_json::array({1, "two"}));
	text += document.Member("none", nullptr);
	EXPECT_EQ(text + document.End(),
		"{\n"
		"  \"z\": [\n"
		"    {\"kind\": \"other bytes\", \"size\": 3},\n"
		"    [\n"
		"      {\"kind\": \"other bytes\", \"size\": 3},\n"
		"      1\n"
		"    ]\n"
		"  ],\n"
		"  \"empty\": [],\n"
		"  \"inner\": {\"kind\": \"other bytes\", \"size\": 3},\n"
		"  \"list\": [\n"
		"    1,\n"
		"    \"two\"\n"
		"  ],\n"
		"  \"none\": null\n"
		"}\n");
	EXPECT_EQ(selfpack::JsonDocument().End(), "{}\n");
}

}  // namespace

namespace {

// A list of paths as Windows' editors and shells write it: by its byte-order mark, else as
// UTF-8 when it is, else in the system's 8-bit code page (bytes as they stand on Linux).
TEST(ToolHelpers, ListTextByItsForm)
{
	const struct
	{
		const char* what;
		std::string bytes;
		std::optional<std::string> text;
	} cases[] = {
		{"empty", "", ""},
		{"UTF-8",
			"Gr\xc3\xbc\xc3\x9f"
			"e.txt\n",
			"Gr\xc3\xbc\xc3\x9f"
			"e.txt\n"},
		{"UTF-8 with its mark",
			"\xef\xbb\xbf"
			"a.txt\r\n",
			"a.txt\r\n"},
		{"UTF-16LE with its mark",
			std::string("\xff\xfe"
						"a\0.\0\xfc\0\r\0\n\0",
				12),
			"a.\xc3\xbc\r\n"},
		{"UTF-16BE with its mark", std::string("\xfe\xff\0a\x04\x1a", 6), "a\xd0\x9a"},
		{"UTF-16 cut inside a unit",
			std::string("\xff\xfe"
						"a\0b",
				5),
			std::nullopt},
		{"UTF-16 with an unpaired surrogate", std::string("\xff\xfe\x00\xd8", 4), std::nullopt},
		{"UTF-8's mark before bytes that are not", "\xef\xbb\xbf\xff", std::nullopt},
	};
	const auto none = [](const std::string&) { return false; };
	for (const auto& c : cases)
		EXPECT_EQ(selfpack::DecodeListText(c.bytes, selfpack::ListEncoding::Judged, none), c.text) << c.what;
	// Without a mark, bytes that are no UTF-8 stay as they stand on Linux, where no other code
	// page competes, whatever exists.
	const auto every = [](const std::string&) { return true; };
	EXPECT_EQ(selfpack::DecodeListText("caf\xe9\n", selfpack::ListEncoding::Judged, every),
		std::optional<std::string>("caf\xe9\n"));
}

// An encoding given reads 8-bit text so, or finds it none; a mark or a zero byte still
// decides. Linux has no OEM code page, and its 8-bit code page is the bytes as they stand.
TEST(ToolHelpers, ListTextInTheEncodingGiven)
{
	using selfpack::ListEncoding;
	const auto every = [](const std::string&) { return true; };
	const struct
	{
		ListEncoding encoding;
		std::string bytes;
		std::optional<std::string> text;
	} cases[] = {
		{ListEncoding::Utf8, "B\xc3\xa4r.txt\n", "B\xc3\xa4r.txt\n"},
		{ListEncoding::Utf8, "B\xe4r.txt\n", std::nullopt},
		{ListEncoding::Ansi, "B\xe4r.txt\n", "B\xe4r.txt\n"},
		{ListEncoding::Oem, "a.txt\n", std::nullopt},
		{ListEncoding::Oem,
			"\xef\xbb\xbf"
			"a.txt\n",
			"a.txt\n"},
		{ListEncoding::Utf8, std::string("a\0\n\0", 4), "a\n"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(selfpack::DecodeListText(c.bytes, c.encoding, every), c.text) << c.bytes;
}

// What a wrong code page makes of letters, counted so that the reading of a list that looks
// least like it is shown where no reading names files.
TEST(ToolHelpers, GarbledCharactersOfCodePageReadings)
{
	const struct
	{
		std::string text;
		std::size_t garbled;
	} cases[] = {
		{"MyFile Draft.txt", 0},    // capitals behind small letters in ASCII are names' own
		{"B\xc3\xa4r.txt", 0},      // Bär
		{"B\xe2\x80\x9er.txt", 1},  // B„r: cp850 read as 1252
		{"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt", 0},  // Привет
		{"\xd0\x8f\xd0\xb0\xd0\x81\xd1\x9e\xd2\x90\xd0\xb2.txt", 2},  // ЏаЁўҐв: cp866 read as 1251
		{"\xd1\x8f\xd0\x81\xd1\x88\xd1\x82\xd1\x85\xd0\x84", 2},      // яЁштхЄ: 1251 read as cp866
		{"\xe2\x95\xa7\xd0\x81", 1},                                  // ╧Ё: box drawing
		{"\xc3\x87"
		 "ay.txt",
			0},  // Çay
		{"\xe2\x82\xac"
		 "ay.txt",
			1},  // €ay: cp857 read as 1254
		{"Gr\xc2\xb3\xe2\x96\x80"
		 "e.txt",
			2},                               // Gr³▀e: 1252 read as cp850
		{"\xef\xbe\x83\xef\xbd\xbd.txt", 0},  // ﾃｽ, half-width katakana
		{"\xc2\x9b", 1},                      // a C1 control
	};
	for (const auto& c : cases)
		EXPECT_EQ(selfpack::GarbledCharacters(c.text), c.garbled) << c.text;
}

// A list's lines: byte-order marks at their start (of lists joined into one) are none of the
// name, empty lines none at all; on Linux a name may end in spaces and dots.
TEST(ToolHelpers, PathListLinesWithoutMarks)
{
	TempDir dir;
	WriteFileBytes(dir.Path() / "list.txt",
		"\xef\xbb\xbf"
		"a.txt\r\n\xef\xbb\xbf\xef\xbb\xbf\xc3\x96l.txt\r\n\r\n\xef\xbb\xbf\r\nb. \nc\xef\xbb\xbf\n");
	EXPECT_EQ(selfpack::ReadPathList((dir.Path() / "list.txt").string(), dir.Path()),
		(std::vector<std::string>{"a.txt", "\xc3\x96l.txt", "b. ", "c\xef\xbb\xbf"}));
}

// Without a mark, a zero byte shows UTF-16LE, as cmd /u writes it.
TEST(ToolHelpers, UnmarkedListWithZeroBytesIsUtf16)
{
	const auto none = [](const std::string&) { return false; };
	const struct
	{
		const char* what;
		std::string bytes;
		std::optional<std::string> text;
	} cases[] = {
		{"UTF-16LE", std::string("G\0r\0\xfc\0\xdf\0e\0\r\0\n\0", 14),
			"Gr\xc3\xbc\xc3\x9f"
			"e\r\n"},
		{"cut inside a unit", std::string("a\0b", 3), std::nullopt},
		{"an unpaired surrogate", std::string("a\0\x00\xdc", 4), std::nullopt},
	};
	for (const auto& c : cases)
		EXPECT_EQ(selfpack::DecodeListText(c.bytes, selfpack::ListEncoding::Judged, none), c.text) << c.what;
}

// The tag is found wherever it lies, across the boundary of the 64 KiB pieces the search
// reads too; a tag cut off by the end of the file is none.
TEST(ToolHelpers, RecordTagFoundAcrossTheSearchesReads)
{
	const std::size_t piece = 64 * 1024;
	const std::size_t tag = sizeof(PAYLOAD_STATEMENT_RECORD::szTag);
	for (const std::size_t at : {std::size_t{0}, piece - tag, piece - tag + 1, piece - 1, piece, 2 * piece - 7})
	{
		SCOPED_TRACE(at);
		std::vector<BYTE> bytes(2 * piece + 100, 'x');
		std::memcpy(bytes.data() + at, PAYLOAD_OFFSET_TAG, tag);
		CMemoryFile file(bytes);
		const std::optional<selfpack::RecordTag> found = selfpack::FindRecordTag(file, 0);
		ASSERT_TRUE(found.has_value());
		EXPECT_EQ(found->position, at);
		EXPECT_TRUE(found->withStatement);
	}
	std::vector<BYTE> cut(piece + 5, 'x');
	std::memcpy(cut.data() + piece, PAYLOAD_OFFSET_TAG, 5);
	CMemoryFile file(cut);
	EXPECT_FALSE(selfpack::FindRecordTag(file, 0).has_value());
}

// The tree statement counts only where the stub carries it: its tag behind the statement,
// inside the stub. An older stub's record is followed by whatever comes next (the payload, or
// the file's end), which is read as no tree statement, even when it spells one; a bare stub
// without the tag serves create no more.
TEST(ToolHelpers, TreeStatementOnlyInsideAStubThatCarriesIt)
{
	constexpr std::size_t at = 16;
	const auto makeFile = [](std::size_t offset, bool tag, std::size_t size) {
		PAYLOAD_STUB_RECORD record{};
		std::memcpy(record.statement.szTag, PAYLOAD_OFFSET_TAG, sizeof record.statement.szTag);
		EncodeFixed32(record.statement.abOffset, static_cast<DWORD>(offset));
		if (tag)
			std::memcpy(record.tree.szTag, PAYLOAD_TREE_TAG, sizeof record.tree.szTag);
		EncodeFixed64(record.tree.abTreeLength, 77);
		if (offset < size)
			EncodePayloadStatement(record.statement, size - offset, 0);
		std::vector<BYTE> bytes(size, 'x');
		std::memcpy(bytes.data() + at, &record, std::min(sizeof record, size - at));
		return bytes;
	};
	const std::size_t stub = at + sizeof(PAYLOAD_STUB_RECORD);
	const std::size_t older = at + sizeof(PAYLOAD_STATEMENT_RECORD);
	const struct
	{
		const char* what;
		std::size_t offset;
		bool tag;
		std::size_t size;
		ULONGLONG treeLength;
	} cases[] = {
		{"today's stub", stub, true, stub + 200, 77},
		{"the tag written over", stub, false, stub + 200, 0},
		{"an older stub, its payload spelling the tag", older, true, stub + 200, 0},
		{"an older bare stub, ending with its statement", older, false, older, 0},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		CMemoryFile file(makeFile(c.offset, c.tag, c.size));
		EXPECT_EQ(selfpack::ReadPayloadPlace(file, "p").statement.nTreeLength, c.treeLength);
	}
	CMemoryFile bare(makeFile(stub, true, stub));
	EXPECT_EQ(selfpack::CheckStub(bare, "s").position, at);
	for (const std::size_t offset : {stub, older})
	{
		CMemoryFile untagged(makeFile(offset, false, offset));
		try
		{
			selfpack::CheckStub(untagged, "s");
			ADD_FAILURE() << "a stub without the tree statement served";
		}
		catch (const selfpack::Error& e)
		{
			EXPECT_STREQ(e.what(), "s: not a selfpack stub of this version (it has no tree statement)");
		}
	}
}

}  // namespace
