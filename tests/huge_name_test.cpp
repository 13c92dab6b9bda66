// Names longer than any file name: the reader holds only their start and passes over the
// rest, the entry loop reports each in one line and goes on, and no length in the payload,
// however large, makes the run take more than a few pieces of memory. The gigabyte names are
// generated as they are read, so they cost no memory of their own.
#include "archive/archive.h"
#include "stub/entry_loop.h"
#include "stub/folder.h"
#include "stub/folder_writer.h"
#include "stub/name_rule.h"
#include "support/folder.h"
#include "support/lines_log.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A file made of pieces, each repeated a number of times, served as it is read.
class CGeneratedFile : public CFile
{
public:
	void Append(const std::string& piece, ULONGLONG nTimes = 1)
	{
		// Whole copies of the piece, enough for a read of the reader's buffer in one copy.
		std::string run;
		while (run.size() < 2 * 4096)
			run += piece;
		m_runs.push_back({run, piece.size(), m_nLength, piece.size() * nTimes});
		m_nLength += piece.size() * nTimes;
	}

	UINT Read(void* lpBuf, UINT nCount) override
	{
		BYTE* pDest = static_cast<BYTE*>(lpBuf);
		UINT nDelivered = 0;
		for (const RUN& run : m_runs)
		{
			while (nDelivered < nCount && m_nPosition >= run.nStart && m_nPosition < run.nStart + run.nLength)
			{
				ULONGLONG nOffset = m_nPosition - run.nStart;
				std::size_t nFrom = static_cast<std::size_t>(nOffset % run.nPiece);
				ULONGLONG nHere = std::min<ULONGLONG>(
					{nCount - nDelivered, run.nLength - nOffset, run.text.size() - nFrom - run.nPiece + 1});
				std::memcpy(pDest + nDelivered, run.text.data() + nFrom, static_cast<std::size_t>(nHere));
				nDelivered += static_cast<UINT>(nHere);
				m_nPosition += nHere;
			}
		}
		return nDelivered;
	}
	ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override
	{
		LONGLONG nBase = nFrom == CFile::begin ? 0
			: nFrom == CFile::current          ? static_cast<LONGLONG>(m_nPosition)
											   : static_cast<LONGLONG>(m_nLength);
		m_nPosition = static_cast<ULONGLONG>(nBase + lOff);
		return m_nPosition;
	}
	ULONGLONG GetLength() const override { return m_nLength; }
	ULONGLONG GetPosition() const override { return m_nPosition; }

private:
	struct RUN
	{
		std::string text;
		std::size_t nPiece;
		ULONGLONG nStart;
		ULONGLONG nLength;
	};
	std::vector<RUN> m_runs;
	ULONGLONG m_nLength = 0;
	ULONGLONG m_nPosition = 0;
};

std::string Bytes(std::initializer_list<int> bytes)
{
	std::string out;
	for (int b : bytes)
		out += static_cast<char>(b);
	return out;
}

std::string Size32(std::uint32_t nSize)
{
	return Bytes({static_cast<int>(nSize & 0xFF), static_cast<int>((nSize >> 8) & 0xFF),
		static_cast<int>((nSize >> 16) & 0xFF), static_cast<int>(nSize >> 24)});
}

// The largest block the program asks for while the hook is in place.
std::size_t g_nLargestRequest = 0;

BOOL NoteRequest(std::size_t nBytes)
{
	g_nLargestRequest = std::max(g_nLargestRequest, nBytes);
	return TRUE;
}

// --- The reader: ReadString with a limit ----------------------------------------------------

struct LimitCase
{
	const char* name;
	std::string data;     // the string, then a byte 'z' behind it
	std::string held;     // what str holds afterwards
	bool whole;           // the result
	std::size_t nBehind;  // where the reader stands afterwards: the byte behind the string
};

TEST(ReadStringWithLimit, HoldsTheStartOfALongerStringAndPassesTheRest)
{
	const std::string wideHello = Bytes({0xFF, 0xFE, 0xFF, 7, 'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, '!', 0, '?', 0});
	const LimitCase cases[] = {
		{"NarrowAtTheLimit", Bytes({4}) + "abcd", "abcd", true, 5},
		// One character past the limit is still held: the whole string.
		{"NarrowOnePast", Bytes({5}) + "abcde", "abcde", true, 6},
		{"NarrowTwoPast", Bytes({6}) + "abcdef", "abcde", false, 7},
		{"NarrowFarPast", Bytes({10}) + "abcdefghij", "abcde", false, 11},
		{"NarrowWithWordLength", Bytes({0xFF, 0x10, 0x00}) + std::string(16, 'q'), "qqqqq", false, 19},
		{"WideAtTheLimit", Bytes({0xFF, 0xFE, 0xFF, 4, 'w', 0, 'x', 0, 'y', 0, 'z', 0}), "wxyz", true, 12},
		{"WideFarPast", wideHello, "hello", false, 18},
		// A zero unit is a character like any other, held and counted.
		{"WideWithAZeroUnit", Bytes({0xFF, 0xFE, 0xFF, 7, 'h', 0, 'i', 0, 0, 0, 'x', 0, 'x', 0, 'x', 0, 'x', 0}),
			std::string("hi\0xx", 5), false, 18},
		{"WideWithAZeroUnitBehindTheLimit",
			Bytes({0xFF, 0xFE, 0xFF, 7, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0, 0, 0, 'x', 0}), "abcde", false, 18},
	};
	for (const LimitCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::string data = c.data + "z";
		CMemoryFile file(std::vector<BYTE>(data.begin(), data.end()));
		CArchive ar(&file, CArchive::load, 128);
		CString str;
		EXPECT_EQ(ar.ReadString(str, 4) != FALSE, c.whole);
		EXPECT_EQ(std::string(static_cast<LPCSTR>(str), static_cast<std::size_t>(str.GetLength())), c.held);
		BYTE byBehind = 0;
		ar >> byBehind;
		EXPECT_EQ(byBehind, 'z');
		ar.Close();
		EXPECT_EQ(file.Position(), c.nBehind + 1);
	}
}

TEST(ReadStringWithLimit, ALengthTheDataCannotHoldIsDamageBeforeAnythingIsRead)
{
	for (const std::string& data :
		{Bytes({10}) + "abcdefghi", Bytes({0xFF, 0xFE, 0xFF, 7, 'h', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, '!', 0})})
	{
		CMemoryFile file(std::vector<BYTE>(data.begin(), data.end()));
		CArchive ar(&file, CArchive::load, 128);
		CString str("previous");
		bool bEndOfFile = false;
		try
		{
			ar.ReadString(str, 4);
		}
		catch (CArchiveException* e)
		{
			bEndOfFile = e->m_cause == CArchiveException::endOfFile;
			e->Delete();
		}
		EXPECT_TRUE(bEndOfFile);
		EXPECT_EQ(std::string(str), "previous");
	}
}

// --- The entry loop over gigabyte names ----------------------------------------------------

class HugeNames : public testing::Test
{
protected:
	void SetUp() override
	{
		g_nLargestRequest = 0;
		m_pfnOldHook = AfxSetAllocHook(NoteRequest);
	}
	void TearDown() override { AfxSetAllocHook(m_pfnOldHook); }

	// Runs the stub's loop and writer over the file into a fresh folder.
	PAYLOAD_END Extract(CGeneratedFile& file)
	{
		CArchive ar(&file, CArchive::load, 4096);
		CFolder folder;
		EXPECT_EQ(folder.Open((m_dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0);
		CFolderWriter writer(folder.GetHandle(), "Pack.exe", NAME_SYSTEM_WINDOWS, m_log);
		PAYLOAD_END end = ReadEntries(ar, writer, m_log);
		writer.Finish();
		ar.Close();
		return end;
	}

	TempDir m_dir;
	CLinesLog m_log;
	AFX_ALLOC_HOOK m_pfnOldHook = nullptr;
};

const std::string kTooLong = "skipped: a path must not be longer than 4095 bytes";

// Each name of the table is followed by a small content and a whole entry, which must be
// written; the huge ones come in both forms, beyond what an int can count once converted.
TEST_F(HugeNames, AreSkippedInOneLineWithoutHoldingThem)
{
	struct HugeCase
	{
		const char* name;
		std::string prefix;  // the length prefix
		std::string piece;   // repeated to make the name's characters
		ULONGLONG nTimes;
	} cases[] = {
		// 2^31 - 1 bytes, the largest 8-bit length a signed count takes.
		{"Narrow2GiB", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), "n", 0x7FFFFFFF},
		// 715,827,883 units of U+0800, three bytes each in UTF-8: past 2^31 bytes converted.
		{"WidePast2GiBConverted", Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xAB, 0xAA, 0xAA, 0x2A}),
			Bytes({0x00, 0x08}), 715827883},
		{"Narrow64KiB", Bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}), "k", 65536},
	};
	for (const HugeCase& c : cases)
	{
		SCOPED_TRACE(c.name);
		m_log.lines.clear();
		CGeneratedFile file;
		file.Append(c.prefix);
		file.Append(c.piece, c.nTimes);
		file.Append(Size32(4) + "lost" +
			"\x09"
			"after.txt" +
			Size32(4) + "kept");
		EXPECT_EQ(Extract(file), PAYLOAD_ENDED);
		EXPECT_EQ(file.GetPosition(), file.GetLength()) << "every byte passed";
		ASSERT_EQ(m_log.lines.size(), 1u);
		EXPECT_NE(m_log.lines[0].find("'..." + std::string(": ") + kTooLong), std::string::npos) << m_log.lines[0];
		EXPECT_EQ(DescribeDifferences({{"after.txt", "kept"}}, ListFolder(m_dir.Path())), "");
	}
	// The reader's buffer, the cut name (MAX_PATH_BYTES and one unit, up to three bytes each
	// converted) and the content's piece: nothing near a name's size.
	EXPECT_LE(g_nLargestRequest, 3u * (MAX_PATH_BYTES + 1) + 1);
}

}  // namespace
