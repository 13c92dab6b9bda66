// The integrity record's digest and its reader over files in memory: where the footer is
// looked for, what makes a record malformed, and that the reader never reads outside the
// payload's part of the file, whatever the footer claims.
#include "archive/endian.h"
#include "archive/integrity.h"
#include "support/memory_file.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string Hex(const BYTE* pData, std::size_t nSize)
{
	static const char HEX[] = "0123456789abcdef";
	std::string text;
	for (std::size_t i = 0; i < nSize; ++i)
		text = text + HEX[pData[i] >> 4] + HEX[pData[i] & 0xF];
	return text;
}

// The library's own published values, in the stored (canonical) order, on both platforms.
TEST(Digest, KnownValuesInPiecesAsInOne)
{
	const std::string text = "abc";
	BYTE abDigest[DIGEST_SIZE];
	CDigest digest;
	digest.Finish(abDigest);
	EXPECT_EQ(Hex(abDigest, DIGEST_SIZE), "99aa06d3014798d86001c324468d497f");
	for (std::size_t nCut = 0; nCut <= text.size(); ++nCut)
	{
		digest.Reset();
		digest.Update(text.data(), nCut);
		digest.Update(text.data() + nCut, text.size() - nCut);
		digest.Finish(abDigest);
		EXPECT_EQ(Hex(abDigest, DIGEST_SIZE), "06b05ab6733a618578af5f94892f3950") << "cut at " << nCut;
	}
	// Long enough for the bulk step, which is built for more than one kind of processor, in
	// uneven pieces; the value is the baseline step's.
	std::vector<BYTE> data(100000);
	for (std::size_t i = 0; i < data.size(); ++i)
		data[i] = static_cast<BYTE>(i * 7 + i / 251);
	digest.Reset();
	for (std::size_t i = 0; i < data.size(); i += 777)
		digest.Update(data.data() + i, std::min<std::size_t>(777, data.size() - i));
	digest.Finish(abDigest);
	EXPECT_EQ(Hex(abDigest, DIGEST_SIZE), "faa51cdf3b1485174e16d63e05fac6ed");
}

const std::size_t STUB_SIZE = 64;  // the bytes before the payload
const payload::Entries ENTRIES = {{"a.txt", "alpha"}, {"b", ""}};

struct Package
{
	std::string bytes;
	std::size_t recordAt;  // where the record begins
	std::size_t footerAt;
};

Package MakePackage()
{
	std::string payload = payload::PayloadOf(ENTRIES);
	payload::AppendTerminator(payload);
	Package package;
	package.bytes = std::string(STUB_SIZE, 'S') + payload;
	package.recordAt = package.bytes.size();
	package.bytes += payload::IntegrityRecordOf(payload, ENTRIES);
	package.footerAt = package.bytes.size() - INTEGRITY_FOOTER_SIZE;
	return package;
}

struct RecordCase
{
	std::string name;
	std::function<void(Package&)> change;
	INTEGRITY_STATE state;
	std::string damage;           // a part of the reason, for INTEGRITY_MALFORMED
	std::size_t tableSize = 0;    // the last bytes are a certificate table the headers name
	std::size_t padding = 0;      // zero bytes between the record and the table
	std::size_t tableOffset = 0;  // the table's offset as the headers give it; 0: where it lies
};

void PrintTo(const RecordCase& c, std::ostream* out)
{
	*out << c.name;
}

// Footer fields, from the footer's start.
const std::size_t VERSION_FIELD = INTEGRITY_MAGIC_LENGTH;
const std::size_t COUNT_FIELD = VERSION_FIELD + 4;
const std::size_t LENGTH_FIELD = COUNT_FIELD + 4;

void Put32(Package& p, std::size_t at, DWORD n)
{
	EncodeFixed32(reinterpret_cast<BYTE*>(&p.bytes[at]), n);
}

std::vector<RecordCase> RecordCases()
{
	auto none = [](Package&) {};
	auto flip = [](std::size_t (*where)(const Package&)) { return [where](Package& p) { p.bytes[where(p)] ^= 0x10; }; };
	return {
		{"Whole", none, INTEGRITY_PRESENT, ""},
		{"NoRecord", [](Package& p) { p.bytes.resize(p.recordAt); }, INTEGRITY_ABSENT, ""},
		{"FileShorterThanAFooter", [](Package& p) { p.bytes.resize(STUB_SIZE + INTEGRITY_FOOTER_SIZE - 1); },
			INTEGRITY_ABSENT, ""},
		{"MagicDamaged", flip([](const Package& p) { return p.footerAt + 3; }), INTEGRITY_ABSENT, ""},
		{"BytesAppended", [](Package& p) { p.bytes += "junk"; }, INTEGRITY_ABSENT, ""},
		{"ZeroBytesAppendedWithoutATable", [](Package& p) { p.bytes += std::string(3, '\0'); }, INTEGRITY_ABSENT, ""},
		{"UnknownVersion", [](Package& p) { Put32(p, p.footerAt + VERSION_FIELD, 2); }, INTEGRITY_MALFORMED,
			"unknown version"},
		{"LengthNotMatchingTheCount", flip([](const Package& p) { return p.footerAt + LENGTH_FIELD; }),
			INTEGRITY_MALFORMED, "does not match its entry count"},
		// A count whose record would reach over the stub, and one past any file: the reader
		// must not read there.
		{"CountReachingOverTheStub",
			[](Package& p) {
				Put32(p, p.footerAt + COUNT_FIELD, 10);
				Put32(p, p.footerAt + LENGTH_FIELD, static_cast<DWORD>(IntegrityRecordLength(10)));
			},
			INTEGRITY_MALFORMED, "longer than the package holds"},
		{"HugeCount",
			[](Package& p) {
				Put32(p, p.footerAt + COUNT_FIELD, 0xFFFFFFFF);
				EncodeFixed64(
					reinterpret_cast<BYTE*>(&p.bytes[p.footerAt + LENGTH_FIELD]), IntegrityRecordLength(0xFFFFFFFF));
			},
			INTEGRITY_MALFORMED, "longer than the package holds"},
		{"RecordWithNoPayloadBeforeIt", [](Package& p) { p.bytes.erase(STUB_SIZE, p.recordAt - STUB_SIZE); },
			INTEGRITY_MALFORMED, "longer than the package holds"},
		{"EntryDigestDamaged", flip([](const Package& p) { return p.recordAt + DIGEST_SIZE + 1; }), INTEGRITY_MALFORMED,
			"does not match its own digest"},
		{"PayloadDigestDamaged", flip([](const Package& p) { return p.recordAt; }), INTEGRITY_MALFORMED,
			"does not match its own digest"},
		{"RecordDigestDamaged", flip([](const Package& p) { return p.bytes.size() - 1; }), INTEGRITY_MALFORMED,
			"does not match its own digest"},
		// Signing pads to a multiple of 8 bytes before its table.
		{"BeforeATable", none, INTEGRITY_PRESENT, "", 24},
		{"BeforeATableAfterPadding", none, INTEGRITY_PRESENT, "", 24, 7},
		{"PaddingLongerThanSigningMakes", none, INTEGRITY_ABSENT, "", 24, 8},
		{"PaddingNotZero", [](Package& p) { p.bytes[p.bytes.size() - 24 - 2] = 1; }, INTEGRITY_ABSENT, "", 24, 3},
		{"TableNamedPastTheFile", none, INTEGRITY_PRESENT, "", 0, 0, 1 << 20},
	};
}

class RecordReader : public testing::TestWithParam<RecordCase>
{
};

TEST_P(RecordReader, FindsTrustsOrRefusesTheRecord)
{
	const RecordCase& c = GetParam();
	Package package = MakePackage();
	package.bytes += std::string(c.padding, '\0');
	const std::size_t tableAt = package.bytes.size();
	package.bytes += std::string(c.tableSize, 'T');
	c.change(package);

	CMemoryFile file(std::vector<BYTE>(package.bytes.begin(), package.bytes.end()));
	const BOOL bTable = c.tableSize != 0 || c.tableOffset != 0;
	const INTEGRITY_END end = IntegrityRecordEnd(
		package.bytes.size(), STUB_SIZE, bTable, c.tableOffset != 0 ? c.tableOffset : tableAt, c.tableSize);
	INTEGRITY_RECORD record;
	LPCSTR pszDamage = nullptr;
	const INTEGRITY_STATE state = ReadIntegrityRecord(file, STUB_SIZE, PAYLOAD_STATEMENT{}, end, record, &pszDamage);
	EXPECT_EQ(state, c.state);
	if (state == INTEGRITY_MALFORMED)
	{
		EXPECT_NE(std::string(pszDamage).find(c.damage), std::string::npos) << pszDamage;
	}
	if (state == INTEGRITY_PRESENT)
	{
		EXPECT_EQ(record.nOffset, package.recordAt);
		EXPECT_EQ(record.nEnd, package.recordAt + IntegrityRecordLength(2));
		EXPECT_EQ(record.nEntries, 2u);
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.abPayloadDigest), DIGEST_SIZE),
			package.bytes.substr(package.recordAt, DIGEST_SIZE));
	}

	// Every read asked for bytes between the payload's start and the record's end only.
	EXPECT_TRUE(file.ReadsStayedWithin(STUB_SIZE, end.nEnd)) << file.DescribeCalls();
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordReader, testing::ValuesIn(RecordCases()),
	[](const testing::TestParamInfo<RecordCase>& testInfo) { return testInfo.param.name; });

// Where the package states its payload and its record, the record is there and nowhere
// else: bytes behind it change nothing, a cut anywhere before its end is damage, and a
// stated record of no record's shape cannot be trusted.
struct StatedCase
{
	std::string name;
	std::function<void(Package&, PAYLOAD_STATEMENT&)> change;
	INTEGRITY_STATE state;
	std::string damage;
};

void PrintTo(const StatedCase& c, std::ostream* out)
{
	*out << c.name;
}

class StatedRecordReader : public testing::TestWithParam<StatedCase>
{
};

TEST_P(StatedRecordReader, ReadsTheRecordWhereThePackageSaysItIs)
{
	const StatedCase& c = GetParam();
	Package package = MakePackage();
	PAYLOAD_STATEMENT statement = {TRUE, package.recordAt - STUB_SIZE, IntegrityRecordLength(2), 0};
	c.change(package, statement);
	CMemoryFile file(std::vector<BYTE>(package.bytes.begin(), package.bytes.end()));
	const INTEGRITY_END end = IntegrityRecordEnd(package.bytes.size(), STUB_SIZE, FALSE, 0, 0);
	INTEGRITY_RECORD record;
	LPCSTR pszDamage = nullptr;
	EXPECT_EQ(ReadIntegrityRecord(file, STUB_SIZE, statement, end, record, &pszDamage), c.state);
	if (c.state == INTEGRITY_MALFORMED)
	{
		EXPECT_NE(std::string(pszDamage).find(c.damage), std::string::npos) << pszDamage;
	}
	if (c.state == INTEGRITY_PRESENT)
	{
		EXPECT_EQ(record.nOffset, package.recordAt);
		EXPECT_EQ(record.nEntries, 2u);
	}
	// Nothing beyond the stated record's end is read, nor before the payload.
	const ULONGLONG stated = statement.nPayloadLength + std::min<ULONGLONG>(statement.nRecordLength, 1ULL << 41);
	EXPECT_TRUE(file.ReadsStayedWithin(STUB_SIZE, STUB_SIZE + stated)) << file.DescribeCalls();
}

std::vector<StatedCase> StatedCases()
{
	auto none = [](Package&, PAYLOAD_STATEMENT&) {};
	return {
		{"Whole", none, INTEGRITY_PRESENT, ""},
		{"BytesAppended", [](Package& p, PAYLOAD_STATEMENT&) { p.bytes += "junk"; }, INTEGRITY_PRESENT, ""},
		{"AnotherRecordAppended", [](Package& p, PAYLOAD_STATEMENT&) { p.bytes += p.bytes.substr(p.recordAt); },
			INTEGRITY_PRESENT, ""},
		{"OneByteCut", [](Package& p, PAYLOAD_STATEMENT&) { p.bytes.pop_back(); }, INTEGRITY_MALFORMED, "cut short"},
		{"CutWhereTheRecordBegins", [](Package& p, PAYLOAD_STATEMENT&) { p.bytes.resize(p.recordAt); },
			INTEGRITY_MALFORMED, "cut short"},
		{"MagicDamaged", [](Package& p, PAYLOAD_STATEMENT&) { p.bytes[p.footerAt] ^= 0x10; }, INTEGRITY_MALFORMED,
			"not where the package says it is"},
		{"StatedLongerThanItsFooterSays",
			[](Package& p, PAYLOAD_STATEMENT& s) {
				p.bytes.insert(p.recordAt, std::string(DIGEST_SIZE, '\0'));
				s.nRecordLength += DIGEST_SIZE;
			},
			INTEGRITY_MALFORMED, "differs from the one the package states"},
		{"PayloadStatedLonger",
			[](Package& p, PAYLOAD_STATEMENT& s) {
				p.bytes += "x";
				++s.nPayloadLength;
			},
			INTEGRITY_MALFORMED, "not where the package says it is"},
		{"NoRecordStated", [](Package&, PAYLOAD_STATEMENT& s) { s.nRecordLength = 0; }, INTEGRITY_ABSENT, ""},
		{"NoPayloadStated", [](Package&, PAYLOAD_STATEMENT& s) { s.nPayloadLength = 0; }, INTEGRITY_MALFORMED,
			"impossible"},
		{"RecordShorterThanAnyRecord", [](Package&, PAYLOAD_STATEMENT& s) { s.nRecordLength = INTEGRITY_FOOTER_SIZE; },
			INTEGRITY_MALFORMED, "impossible"},
		{"LengthsPastAnyFile", [](Package&, PAYLOAD_STATEMENT& s) { s.nRecordLength = ~0ULL - 8; }, INTEGRITY_MALFORMED,
			"impossible"},
		{"RecordPastTheFile", [](Package&, PAYLOAD_STATEMENT& s) { s.nRecordLength = 1ULL << 40; }, INTEGRITY_MALFORMED,
			"cut short"},
	};
}

INSTANTIATE_TEST_SUITE_P(Cases, StatedRecordReader, testing::ValuesIn(StatedCases()),
	[](const testing::TestParamInfo<StatedCase>& testInfo) { return testInfo.param.name; });

// The example of doc/format.md, byte for byte: what the writer makes of it, and what the
// reader takes back, so that neither can change what a digest covers (the name's length, say)
// without this failing.
TEST(IntegrityRecord, TheFormatExampleByteForByte)
{
	const payload::Entries entries = {{"a.txt", "hi\n"}, {"\xc3\xbc.txt", ""}};
	std::string payload = payload::PayloadOf(entries);
	payload::AppendTerminator(payload);
	const BYTE* pPayload = reinterpret_cast<const BYTE*>(payload.data());
	EXPECT_EQ(Hex(pPayload, payload.size()),
		"05612e74787403000000"
		"68690a"
		"fffeff05fc002e0074007800740000000000"
		"00");
	const std::string bytes = payload::IntegrityRecordOf(payload, entries);
	EXPECT_EQ(Hex(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()),
		"3b89b7b61898f222179527d54415e152"    // payload digest
		"79bfd8b4c2b974347308719966e1f966"    // "a.txt"
		"691e3925513579f6cb6c4f71cb70b968"    // "ü.txt"
		"7f73656c66696e74"                    // magic
		"01000000"                            // version
		"02000000"                            // entry count
		"5800000000000000"                    // record length
		"c99d17b89c8c9ca9b414740a5c916fe4");  // record digest

	// The reader finds it where the package states it, and matches each entry by its name, its
	// size and its content.
	const std::string package = std::string(STUB_SIZE, 'S') + payload + bytes;
	CMemoryFile file(std::vector<BYTE>(package.begin(), package.end()));
	const PAYLOAD_STATEMENT statement = {TRUE, 32, 88, 0};
	INTEGRITY_RECORD record;
	LPCSTR pszDamage = nullptr;
	ASSERT_EQ(ReadIntegrityRecord(file, STUB_SIZE, statement,
				  IntegrityRecordEnd(package.size(), STUB_SIZE, FALSE, 0, 0), record, &pszDamage),
		INTEGRITY_PRESENT);
	CPayloadDigest payloadDigest(record.nOffset - STUB_SIZE);
	payloadDigest.Update(payload.data(), payload.size());
	EXPECT_TRUE(payloadDigest.Matches(record.abPayloadDigest));
	CEntryDigests digests(file, record);
	for (const auto& [name, content] : entries)
	{
		digests.Begin(CString(name.c_str()), static_cast<DWORD>(content.size())).Update(content.data(), content.size());
		EXPECT_TRUE(digests.End()) << name;
	}
}

// The digests of a record of many entries are read a window at a time, each read leaving the
// file where the reader of the entries had it.
TEST(EntryDigests, ReadAWindowAtATimeLeavingThePosition)
{
	payload::Entries entries;
	for (int i = 0; i < 3 * static_cast<int>(ENTRY_DIGEST_WINDOW) + 5; ++i)
		entries.push_back({"e" + std::to_string(i), std::string(static_cast<std::size_t>(i % 7), 'x')});
	const std::string payload = payload::PayloadOf(entries) + '\0';
	const std::string package = payload + payload::IntegrityRecordOf(payload, entries);
	CMemoryFile file(std::vector<BYTE>(package.begin(), package.end()));
	INTEGRITY_RECORD record{};
	record.nOffset = payload.size();
	record.nEntries = static_cast<DWORD>(entries.size());
	CEntryDigests digests(file, record);
	std::size_t reads = 0;
	for (std::size_t i = 0; i < entries.size(); ++i)
	{
		file.Seek(static_cast<LONGLONG>(i), CFile::begin);
		file.ClearCalls();
		digests.Begin(CString(entries[i].first.c_str()), static_cast<DWORD>(entries[i].second.size()))
			.Update(entries[i].second.data(), entries[i].second.size());
		EXPECT_TRUE(digests.End()) << i;
		EXPECT_EQ(file.Position(), i);
		for (const CMemoryFile::CALL& call : file.Calls())
			reads += call.kind == CMemoryFile::callRead ? 1 : 0;
	}
	EXPECT_EQ(reads, 4u) << "one read a window";
}

// The certificate table as a PE32+ image's headers name it, and headers that name none or
// are cut or no PE image's at all: no read beyond the bytes given.
TEST(CertificateTable, FoundOnlyInWholeHeadersThatNameIt)
{
	const std::size_t pe = 0x80;
	const std::size_t optional = pe + 24;
	const std::size_t entry = optional + 112 + 8 * 4;
	std::vector<BYTE> headers(entry + 8, 0);
	headers[0] = 'M';
	headers[1] = 'Z';
	EncodeFixed32(&headers[0x3C], static_cast<DWORD>(pe));
	std::memcpy(&headers[pe], "PE\0\0", 4);
	EncodeFixed16(&headers[pe + 20], 240);  // the optional header's size
	EncodeFixed16(&headers[optional], 0x20B);
	EncodeFixed32(&headers[optional + 108], 16);  // data directories
	EncodeFixed32(&headers[entry], 0x12345);
	EncodeFixed32(&headers[entry + 4], 0x78);
	ULONGLONG nOffset = 0;
	ULONGLONG nSize = 0;
	ASSERT_TRUE(FindCertificateTable(headers.data(), headers.size(), &nOffset, &nSize));
	EXPECT_EQ(nOffset, 0x12345u);
	EXPECT_EQ(nSize, 0x78u);

	const struct
	{
		const char* what;
		std::size_t at;  // the byte changed, or the length kept when value is negative
		int value;
	} cases[] = {
		{"cut inside the entry", entry + 7, -1},
		{"cut before the signature", pe + 2, -1},
		{"no MZ", 0, 'X'},
		{"no PE signature", pe + 1, 'X'},
		{"another optional header", optional, 0x99},
		{"no certificate directory", optional + 108, 4},
		{"an optional header too short", pe + 20, 100},
		{"a signature pointed past the bytes", 0x3D, 0x10},
		{"a table of no size", entry + 4, 0},
	};
	for (const auto& c : cases)
	{
		std::vector<BYTE> changed = headers;
		if (c.value < 0)
			changed.resize(c.at);
		else
			changed[c.at] = static_cast<BYTE>(c.value);
		EXPECT_FALSE(FindCertificateTable(changed.data(), changed.size(), &nOffset, &nSize)) << c.what;
	}
}

// An entry is matched by its name, its size and its content; entries beyond the record's
// count match nothing.
TEST(EntryDigests, MatchEachEntryInTurn)
{
	const std::string bytes = payload::IntegrityRecordOf("", ENTRIES);
	CMemoryFile file(std::vector<BYTE>(bytes.begin(), bytes.end()));
	INTEGRITY_RECORD record{};
	record.nEntries = 2;
	const struct
	{
		const char* name;
		std::string content;
		BOOL matches;
	} passes[][3] = {
		{{"a.txt", "alpha", TRUE}, {"b", "", TRUE}, {"c", "", FALSE}},
		{{"a.txt", "alphA", FALSE}, {"B", "", FALSE}, {"", "", FALSE}},
		{{"a.tx", "talpha", FALSE}, {"b", "", TRUE}, {"", "", FALSE}},
	};
	for (const auto& pass : passes)
	{
		CEntryDigests digests(file, record);
		for (const auto& entry : pass)
		{
			digests.Begin(entry.name, static_cast<DWORD>(entry.content.size()))
				.Update(entry.content.data(), entry.content.size());
			EXPECT_EQ(digests.End(), entry.matches) << entry.name;
		}
		EXPECT_EQ(digests.Passed(), 3u);
	}
}

}  // namespace
