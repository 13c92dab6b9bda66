// The integrity record's digest and its reader over files in memory: where the footer is
// looked for, what makes a record malformed, and that the reader never reads outside the
// payload's part of the file, whatever the footer claims.
#include "archive/endian.h"
#include "archive/integrity.h"
#include "support/memory_file.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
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
	const INTEGRITY_END end =
		IntegrityRecordEnd(package.bytes.size(), STUB_SIZE, bTable, c.tableOffset != 0 ? c.tableOffset : tableAt);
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
