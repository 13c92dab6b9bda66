// The archive reader over a file in memory: the system calls behind each kind of read, the
// archive string forms, and the three failure kinds.
#include "archive/archive.h"
#include "support/memory_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

const LONG INJECTED_ERROR = 1234;
const std::size_t NO_CALL = static_cast<std::size_t>(-1);

// Bytes that differ from their neighbours, so that a value taken from the wrong place shows.
std::vector<BYTE> Pattern(std::size_t nSize)
{
	std::vector<BYTE> data(nSize);
	for (std::size_t i = 0; i < nSize; ++i)
		data[i] = static_cast<BYTE>(i % 251);
	return data;
}

std::vector<BYTE> FromHex(const char* pszHex)
{
	std::vector<BYTE> data;
	for (const char* p = pszHex; *p != '\0'; ++p)
	{
		if (*p == ' ')
			continue;
		data.push_back(static_cast<BYTE>(std::stoul(std::string(p, 2), nullptr, 16)));
		++p;
	}
	return data;
}

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& testInfo)
{
	return testInfo.param.name;
}

// What a failure tells the table: "eof" or "error <code>"; anything else is a fault.
template <typename Operation>
std::string Outcome(Operation operation)
{
	try
	{
		return operation();
	}
	catch (CArchiveException* e)
	{
		std::string text =
			e->m_cause == CArchiveException::endOfFile ? "eof" : "archive cause " + std::to_string(e->m_cause);
		e->Delete();
		return text;
	}
	catch (CFileException* e)
	{
		std::string text = "error " + std::to_string(e->m_lOsError);
		e->Delete();
		return text;
	}
}

// --- Reads and their system calls -----------------------------------------------------------

enum Op
{
	opByte,
	opWord,
	opDword,
	opRead,
	opTakeBuffered,
	opClose,
	opDestroy
};

struct Step
{
	Op op;
	UINT nCount;          // for opRead
	std::string outcome;  // "ok", "eof", "error <code>", a Read's count, or where Close left the file
	std::string calls;    // as CMemoryFile::DescribeCalls() puts them
};

struct ReadCase
{
	const char* name;
	std::size_t nFileSize;
	int nBufSize;
	std::vector<Step> steps;
	std::size_t nFailingRead = NO_CALL;
	std::size_t nFailingSeek = NO_CALL;
};

// Cases print as their names, not as raw bytes, in failure messages and test lists.
void PrintTo(const ReadCase& c, std::ostream* os)
{
	*os << c.name;
}

class ArchiveReads : public testing::TestWithParam<ReadCase>
{
};

// Runs one step, checking every delivered byte against the data at the reader's position.
std::string Perform(const Step& step, std::optional<CArchive>& ar, const CMemoryFile& file,
	const std::vector<BYTE>& data, std::size_t& nPosition)
{
	auto fixed = [&](std::size_t nWidth, DWORD dwValue) {
		DWORD dwExpected = 0;
		for (std::size_t i = 0; i < nWidth; ++i)
			dwExpected |= static_cast<DWORD>(data.at(nPosition + i)) << (8 * i);
		nPosition += nWidth;
		return dwValue == dwExpected ? "ok" : "wrong value";
	};
	auto filePosition = [&]() -> std::string {
		return file.Position() == nPosition ? "ok" : "file at " + std::to_string(file.Position());
	};
	return Outcome([&]() -> std::string {
		switch (step.op)
		{
		case opByte:
		{
			BYTE by;
			*ar >> by;
			return fixed(1, by);
		}
		case opWord:
		{
			WORD w;
			*ar >> w;
			return fixed(2, w);
		}
		case opDword:
		{
			DWORD dw;
			*ar >> dw;
			return fixed(4, dw);
		}
		case opRead:
		{
			std::vector<BYTE> buffer(step.nCount + 1);
			UINT nRead = ar->Read(buffer.data(), step.nCount);
			if (nRead > step.nCount || std::memcmp(buffer.data(), data.data() + nPosition, nRead) != 0)
				return "wrong bytes";
			nPosition += nRead;
			return std::to_string(nRead);
		}
		case opTakeBuffered:
		{
			const BYTE* pb = ar->TakeBuffered(step.nCount);
			if (pb == nullptr)
				return "none";
			if (std::memcmp(pb, data.data() + nPosition, step.nCount) != 0)
				return "wrong bytes";
			nPosition += step.nCount;
			return "taken";
		}
		case opClose: ar->Close(); return filePosition();
		case opDestroy: ar.reset(); return filePosition();
		}
		return "unknown step";
	});
}

TEST_P(ArchiveReads, MakesTheseSystemCalls)
{
	const ReadCase& c = GetParam();
	const std::vector<BYTE> data = Pattern(c.nFileSize);
	CMemoryFile file(data);
	file.FailRead(c.nFailingRead, INJECTED_ERROR);
	file.FailSeek(c.nFailingSeek, INJECTED_ERROR);
	std::optional<CArchive> ar;
	ar.emplace(&file, CArchive::load, c.nBufSize);
	EXPECT_EQ(file.DescribeCalls(), "") << "construction reads nothing";

	std::size_t nPosition = 0;
	for (std::size_t i = 0; i < c.steps.size(); ++i)
	{
		SCOPED_TRACE("step " + std::to_string(i));
		file.ClearCalls();
		EXPECT_EQ(Perform(c.steps[i], ar, file, data, nPosition), c.steps[i].outcome);
		EXPECT_EQ(file.DescribeCalls(), c.steps[i].calls);
	}
	EXPECT_FALSE(file.ReadAfterEnd());
}

const std::string ERROR_OUTCOME = "error " + std::to_string(INJECTED_ERROR);

INSTANTIATE_TEST_SUITE_P(Reads, ArchiveReads,
	testing::Values(
		ReadCase{"TenByteFile", 10, 4096, {{opByte, 0, "ok", "read 4096->10"}, {opClose, 0, "ok", "seek -9->1"}}},
		ReadCase{"EmptyFile", 0, 4096, {{opByte, 0, "eof", "read 4096->0"}, {opClose, 0, "ok", ""}}},
		// The short first read is followed by one that finds the end; once the cursor stands
		// at the buffer start, a further read needing more fails without asking the file.
		ReadCase{"ThreeByteFileAndDword", 3, 4096,
			{{opDword, 0, "eof", "read 4096->3, read 4093->0"}, {opDword, 0, "eof", ""},
				{opClose, 0, "ok", "seek -3->0"}}},
		ReadCase{"ValuesUpToTheEnd", 10, 4096,
			{{opWord, 0, "ok", "read 4096->10"}, {opDword, 0, "ok", ""}, {opDword, 0, "ok", ""},
				{opByte, 0, "eof", "read 4096->0"}, {opByte, 0, "eof", ""}, {opClose, 0, "ok", ""}}},
		ReadCase{"DwordStraddlesTheBufferEnd", 8192, 4096,
			{{opRead, 4094, "4094", "read 4096->4096"}, {opDword, 0, "ok", "read 4094->4094"},
				{opClose, 0, "ok", "seek -4092->4098"}}},
		ReadCase{"ReadOfZero", 10, 4096, {{opRead, 0, "0", ""}, {opByte, 0, "ok", "read 4096->10"}}},
		ReadCase{"ReadBeyondUnconsumedBytes", 20000, 4096,
			{{opRead, 3996, "3996", "read 4096->4096"}, {opRead, 10000, "10000", "read 8192->8192, read 4096->4096"},
				{opClose, 0, "ok", "seek -2388->13996"}}},
		ReadCase{"ReadOfWholeBuffersRefillsAheadOfNeed", 20000, 4096,
			{{opRead, 8192, "8192", "read 8192->8192, read 4096->4096"}, {opClose, 0, "ok", "seek -4096->8192"}}},
		ReadCase{"ReadOfTenWithFiveLeft", 5, 4096,
			{{opRead, 10, "5", "read 4096->5, read 4091->0"}, {opClose, 0, "ok", ""}}},
		// A direct part that comes up short ends the read: no refill follows.
		ReadCase{"ShortDirectRead", 5000, 4096,
			{{opRead, 9000, "5000", "read 8192->5000, read 3192->0"}, {opClose, 0, "ok", ""}}},
		// Bytes the buffer holds are handed out in place; more than it holds, not at all.
		ReadCase{"TakeBufferedOnlyWhatTheBufferHolds", 10000, 4096,
			{{opByte, 0, "ok", "read 4096->4096"}, {opTakeBuffered, 4000, "taken", ""},
				{opTakeBuffered, 96, "none", ""}, {opTakeBuffered, 95, "taken", ""}, {opTakeBuffered, 0, "taken", ""},
				{opByte, 0, "ok", "read 4096->4096"}, {opClose, 0, "ok", "seek -4095->4097"}}},
		ReadCase{"BufferSize127", 10000, 127, {{opByte, 0, "ok", "read 128->128"}}},
		ReadCase{"BufferSize128", 10000, 128, {{opByte, 0, "ok", "read 128->128"}}},
		ReadCase{"BufferSize0", 10000, 0, {{opByte, 0, "ok", "read 128->128"}}},
		ReadCase{"BufferSizeMinus1", 10000, -1, {{opByte, 0, "ok", "read 128->128"}}},
		ReadCase{"BufferSize4096", 10000, 4096, {{opByte, 0, "ok", "read 4096->4096"}}},
		// With a small buffer the direct part is a multiple of that buffer's size.
		ReadCase{"ReadWithSmallBuffer", 10000, 128,
			{{opRead, 300, "300", "read 256->256, read 128->128"}, {opClose, 0, "ok", "seek -84->300"}}},
		ReadCase{
			"DestroyWithoutClose", 10, 4096, {{opByte, 0, "ok", "read 4096->10"}, {opDestroy, 0, "ok", "seek -9->1"}}},
		ReadCase{"DestroyAfterClose", 10, 4096,
			{{opByte, 0, "ok", "read 4096->10"}, {opClose, 0, "ok", "seek -9->1"}, {opDestroy, 0, "ok", ""}}}),
	CaseName<ReadCase>);

INSTANTIATE_TEST_SUITE_P(FailedCalls, ArchiveReads,
	testing::Values(ReadCase{"FirstRead", 10, 4096, {{opByte, 0, ERROR_OUTCOME, "read 4096->fail"}}, 0},
		ReadCase{"SecondReadOfARefill", 3, 4096, {{opDword, 0, ERROR_OUTCOME, "read 4096->3, read 4093->fail"}}, 1},
		ReadCase{"DirectRead", 20000, 4096, {{opRead, 8192, ERROR_OUTCOME, "read 8192->fail"}}, 0},
		ReadCase{"RefillAfterDirectRead", 20000, 4096,
			{{opRead, 8192, ERROR_OUTCOME, "read 8192->8192, read 4096->fail"}}, 1},
		// The failed seek leaves the reader attached: closing again seeks again.
		ReadCase{"SeekInClose", 10, 4096,
			{{opByte, 0, "ok", "read 4096->10"}, {opClose, 0, ERROR_OUTCOME, "seek -9->fail"},
				{opClose, 0, "ok", "seek -9->1"}},
			NO_CALL, 0},
		// Destruction cannot report the failure; it disposes of it and releases the buffer.
		ReadCase{"SeekInDestruction", 10, 4096,
			{{opByte, 0, "ok", "read 4096->10"}, {opDestroy, 0, "file at 10", "seek -9->fail"}}, NO_CALL, 0}),
	CaseName<ReadCase>);

// --- Archive strings --------------------------------------------------------------------------

const std::size_t MAX_ALLOCATION = 64 * 1024;

// Refuses what no test string needs, so that a reader trusting a huge declared length shows up
// as a memory failure instead of reserving gigabytes.
BOOL RefuseLargeAllocations(std::size_t nBytes)
{
	return nBytes <= MAX_ALLOCATION;
}

struct StringCase
{
	const char* name;
	const char* hex;
	std::size_t nFiller;    // 'x' bytes behind the hex ones
	std::string expected;   // the string, or "eof"
	std::size_t nConsumed;  // bytes the string took, when it was delivered
};

void PrintTo(const StringCase& c, std::ostream* os)
{
	*os << c.name;
}

class ArchiveStrings : public testing::TestWithParam<StringCase>
{
protected:
	void SetUp() override { m_pfnOldHook = AfxSetAllocHook(RefuseLargeAllocations); }
	void TearDown() override { AfxSetAllocHook(m_pfnOldHook); }

	AFX_ALLOC_HOOK m_pfnOldHook = nullptr;
};

TEST_P(ArchiveStrings, ReadsAsDeclared)
{
	const StringCase& c = GetParam();
	std::vector<BYTE> data = FromHex(c.hex);
	data.insert(data.end(), c.nFiller, 'x');
	CMemoryFile file(data);
	CArchive ar(&file, CArchive::load, 4096);
	CString str("previous");
	std::string outcome = Outcome([&]() -> std::string {
		ar >> str;
		return std::string(static_cast<LPCSTR>(str), static_cast<std::size_t>(str.GetLength()));
	});
	EXPECT_EQ(outcome, c.expected);
	if (outcome == "eof")
		return;
	ar.Close();
	EXPECT_EQ(file.Position(), c.nConsumed);
	EXPECT_EQ(static_cast<LPCSTR>(str)[str.GetLength()], '\0');
	// Only a length beyond what the buffer holds may cost a question to the file.
	if (data.size() <= 4096)
	{
		std::string closeSeek = c.nConsumed < data.size()
			? ", seek -" + std::to_string(data.size() - c.nConsumed) + "->" + std::to_string(c.nConsumed)
			: "";
		EXPECT_EQ(file.DescribeCalls(), "read 4096->" + std::to_string(data.size()) + closeSeek);
	}
}

INSTANTIATE_TEST_SUITE_P(Forms, ArchiveStrings,
	testing::Values(StringCase{"Empty", "00 61", 0, "", 1}, StringCase{"ShortLength", "03 61 62 63", 0, "abc", 4},
		StringCase{"WordLength", "FF FE 00", 254, std::string(254, 'x'), 257},
		StringCase{"WordLengthOfAShortOne", "FF 03 00 61 62 63", 0, "abc", 6},
		StringCase{"DoublewordLength", "FF FF FF 05 00 00 00", 5, "xxxxx", 12},
		StringCase{"LongerThanTheBuffer", "FF 88 13", 5000, std::string(5000, 'x'), 5003},
		StringCase{"ZeroByteInside", "03 61 00 62", 0, std::string("a\0b", 3), 4},
		StringCase{"Wide", "FF FE FF 02 68 00 69 00", 0, "hi", 8}, StringCase{"WideEmpty", "FF FE FF 00 61", 0, "", 4},
		StringCase{"WideWithWordLength", "FF FE FF FF 02 00 68 00 69 00", 0, "hi", 10},
		StringCase{"WideBehindDoublewordMarker", "FF FF FF FF FF FF FF 02 68 00 69 00", 0, "hi", 12},
		StringCase{"WideKeepsAZeroUnit", "FF FE FF 03 68 00 00 00 69 00", 0, std::string("h\0i", 3), 10},
		StringCase{"WideStartingWithZeroUnit", "FF FE FF 01 00 00", 0, std::string(1, '\0'), 6},
		StringCase{"WideAccented", "FF FE FF 02 E9 00 FC 00", 0, "\xC3\xA9\xC3\xBC", 8},
		// Three bytes per unit in UTF-8: more than twice the units.
		StringCase{"WideEuroSigns", "FF FE FF 03 AC 20 AC 20 AC 20", 0, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 10},
		StringCase{"WideIdeographs", "FF FE FF 02 2D 4E 87 65", 0, "\xE4\xB8\xAD\xE6\x96\x87", 8},
		StringCase{"WideSurrogatePair", "FF FE FF 02 3D D8 00 DE", 0, "\xF0\x9F\x98\x80", 8},
		// Windows allows an unpaired surrogate in a name: it keeps its own bytes.
		StringCase{"WideUnpairedSurrogate", "FF FE FF 02 00 D8 61 00", 0, "\xED\xA0\x80\x61", 8}),
	CaseName<StringCase>);

INSTANTIATE_TEST_SUITE_P(EndOfData, ArchiveStrings,
	testing::Values(StringCase{"InShortPrefix", "", 0, "eof", 0}, StringCase{"InWordPrefix", "FF 02", 0, "eof", 0},
		StringCase{"InDoublewordPrefix", "FF FF FF 05 00", 0, "eof", 0},
		StringCase{"BehindMarker", "FF FE FF", 0, "eof", 0}, StringCase{"InCharacters", "05 61 62 63", 0, "eof", 0},
		StringCase{"OneByteShortBeyondTheBuffer", "FF 88 13", 4999, "eof", 0},
		StringCase{"InWideCharacters", "FF FE FF 03 68 00 69 00", 0, "eof", 0},
		// Declared lengths no file here can back: refused before any storage is taken.
		StringCase{"LargestNarrowLength", "FF FF FF FF FF FF 7F 61", 0, "eof", 0},
		StringCase{"NarrowLengthOf2To31", "FF FF FF 00 00 00 80 61", 0, "eof", 0},
		StringCase{"NarrowLengthJustBelowMarker", "FF FF FF FE FF FF FF 61", 0, "eof", 0},
		StringCase{"LargestWideLength", "FF FE FF FF FF FF FF FF FF 3F 61 00", 0, "eof", 0},
		StringCase{"WideLengthOf2To30", "FF FE FF FF FF FF 00 00 00 40 61 00", 0, "eof", 0},
		StringCase{"SecondMarker", "FF FE FF FF FE FF 01 61 00", 0, "eof", 0},
		StringCase{"SecondMarkerAsDoubleword", "FF FE FF FF FF FF FF FF FF FF 61 00", 0, "eof", 0}),
	CaseName<StringCase>);

// The form of each string stays known, for the decoding of 8-bit names.
TEST(ArchiveStringText, TellsWhichFormTheLastStringHad)
{
	CMemoryFile file(FromHex("FF FE FF 01 E9 00 01 61 00"));
	CArchive ar(&file, CArchive::load, 4096);
	CString str;
	ar >> str;
	EXPECT_TRUE(ar.LastStringWasWide());
	ar >> str;
	EXPECT_FALSE(ar.LastStringWasWide());
	ar >> str;
	EXPECT_FALSE(ar.LastStringWasWide()) << "the empty string";
}

TEST(ArchiveStringText, TruncatedStringFailsWhereReadDeliversAShortCount)
{
	const std::vector<BYTE> data = FromHex("05 61 62 63");
	CMemoryFile stringFile(data);
	CArchive stringReader(&stringFile, CArchive::load, 4096);
	CString str;
	EXPECT_EQ(Outcome([&]() -> std::string {
		stringReader >> str;
		return "delivered";
	}),
		"eof");

	CMemoryFile rawFile(data);
	CArchive rawReader(&rawFile, CArchive::load, 4096);
	BYTE byLength;
	rawReader >> byLength;
	char buffer[5];
	EXPECT_EQ(rawReader.Read(buffer, byLength), 3u);
}

TEST(ArchiveStringText, FailedReadInsideTheCharacters)
{
	std::vector<BYTE> data = FromHex("FF 88 13");
	data.insert(data.end(), 5000, 'x');
	CMemoryFile file(data);
	file.FailRead(1, INJECTED_ERROR);  // the refill behind the first buffer
	CArchive ar(&file, CArchive::load, 4096);
	CString str;
	EXPECT_EQ(Outcome([&]() -> std::string {
		ar >> str;
		return "delivered";
	}),
		ERROR_OUTCOME);
}

// --- The memory failure -----------------------------------------------------------------------

int g_nAllocationsLeft = 0;

BOOL AllowCountedAllocations(std::size_t)
{
	return g_nAllocationsLeft-- > 0;
}

class ArchiveMemory : public testing::Test
{
protected:
	void TearDown() override { AfxSetAllocHook(nullptr); }

	// The memory failure that operation raises, or nullptr when it raises none.
	template <typename Operation>
	static CMemoryException* MemoryFailureOf(int nAllocationsAllowed, Operation operation)
	{
		g_nAllocationsLeft = nAllocationsAllowed;
		AfxSetAllocHook(AllowCountedAllocations);
		CMemoryException* pFailure = nullptr;
		try
		{
			operation();
		}
		catch (CMemoryException* e)
		{
			pFailure = e;
			e->Delete();  // leaves the shared one alone
		}
		AfxSetAllocHook(nullptr);
		return pFailure;
	}
};

TEST_F(ArchiveMemory, EveryFailureIsTheOneSharedException)
{
	CMemoryFile file(FromHex("03 61 62 63"));
	CMemoryException* pAtConstruction = MemoryFailureOf(0, [&] { CArchive ar(&file, CArchive::load, 4096); });
	ASSERT_NE(pAtConstruction, nullptr);
	EXPECT_FALSE(pAtConstruction->m_bAutoDelete);

	struct Case
	{
		const char* what;
		const char* hex;
		int nAllocationsAllowed;
	};
	for (const Case& c :
		{Case{"narrow string storage", "03 61 62 63", 0}, Case{"wide string storage", "FF FE FF 02 68 00 69 00", 0},
			Case{"conversion block", "FF FE FF 02 68 00 69 00", 1}})
	{
		CMemoryFile stringFile(FromHex(c.hex));
		CArchive ar(&stringFile, CArchive::load, 4096);
		CString str;
		EXPECT_EQ(MemoryFailureOf(c.nAllocationsAllowed, [&] { ar >> str; }), pAtConstruction) << c.what;
	}
}

}  // namespace
