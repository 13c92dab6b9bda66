// The content transfer: every entry's bytes reach its file, and the reader's calls on the
// staged payload are exactly those of reading each content with plain reads in pieces, as
// the stub always has, whether a content is written from the reader's buffer or through
// the content buffer.
#include "stub/entry_loop.h"
#include "stub/folder.h"
#include "stub/folder_writer.h"
#include "support/folder.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads each content with Read in pieces of at most CONTENT_CHUNK_SIZE into a fresh block, a
// large one checked to be there first: the reading the transfer must keep.
class CPlainReader : public CEntrySink
{
public:
	BOOL TakeEntry(const CString&, DWORD nSize, CArchive& ar) override
	{
		UINT nPiece = nSize < CONTENT_CHUNK_SIZE ? nSize : CONTENT_CHUNK_SIZE;
		if (nSize > nPiece && !ar.IsAvailable(nSize))
			return FALSE;
		std::vector<BYTE> piece(nPiece + 1);
		for (DWORD nLeft = nSize; nLeft > 0;)
		{
			UINT nCount = nLeft < nPiece ? nLeft : nPiece;
			if (ar.Read(piece.data(), nCount) < nCount)
				return FALSE;
			nLeft -= nCount;
		}
		return TRUE;
	}
};

struct Reading
{
	PAYLOAD_END end;
	std::string calls;
};

Reading ReadAll(const std::string& payload, CEntrySink& sink)
{
	CMemoryFile file(std::vector<BYTE>(payload.begin(), payload.end()));
	CProblemLog log;
	Reading run;
	{
		CArchive ar(&file, CArchive::load, ARCHIVE_BUFFER_SIZE);
		run.end = ReadEntries(ar, sink, log);
		ar.Close();
	}
	run.calls = file.DescribeCalls();
	return run;
}

std::string Content(std::size_t nSize, unsigned nSeed)
{
	std::string content(nSize, '\0');
	for (std::size_t i = 0; i < nSize; ++i)
		content[i] = static_cast<char>(nSeed * 31 + i * 7 + i / 253);
	return content;
}

TEST(ContentTransfer, WritesEveryEntryWithThePlainReadersCalls)
{
	// Contents that lie in the buffer, straddle its end, span several buffers, exceed one
	// piece; then a payload cut inside a large content.
	Folder entries;
	std::string payload;
	const std::size_t kSizes[] = {0, 1, 100, 3000, 4000, 4095, 4096, 4097, 9000, 2500, 700, CONTENT_CHUNK_SIZE + 5000,
		10, 3 * ARCHIVE_BUFFER_SIZE, 1};
	unsigned nSeed = 0;
	for (std::size_t nSize : kSizes)
	{
		std::string name = "entry " + std::to_string(nSeed) + ".bin";
		entries[name] = Content(nSize, nSeed++);
		payload::AppendEntry(payload, name, entries[name]);
	}
	std::string cut = payload;
	payload::AppendEntryHeader(cut, "cut.bin", 2 * CONTENT_CHUNK_SIZE);
	cut += Content(CONTENT_CHUNK_SIZE, 99);

	for (const std::string* pPayload : {&payload, &cut})
	{
		SCOPED_TRACE(pPayload == &cut ? "cut" : "whole");
		TempDir dir;
		CFolder folder;
		ASSERT_EQ(folder.Open((dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0);
		CProblemLog log;
		CFolderWriter writer(folder.GetHandle(), "Pack.exe", NAME_SYSTEM_WINDOWS, log);
		CPlainReader plain;
		Reading written = ReadAll(*pPayload, writer);
		Reading plainRead = ReadAll(*pPayload, plain);
		EXPECT_EQ(written.end, pPayload == &cut ? PAYLOAD_DAMAGED : PAYLOAD_ENDED);
		EXPECT_EQ(plainRead.end, written.end);
		EXPECT_EQ(written.calls, plainRead.calls);
		EXPECT_EQ(DescribeDifferences(entries, ListFolder(dir.Path())), "");
	}
}

TEST(ContentBuffer, KeptFromEntryToEntryAndGrownOnlyForMore)
{
	CContentBuffer buffer;
	BYTE* pbFirst = buffer.GetData(3000);
	pbFirst[2999] = 1;
	EXPECT_EQ(buffer.GetData(100), pbFirst);
	EXPECT_EQ(buffer.GetData(3000), pbFirst);
	BYTE* pbLarge = buffer.GetData(CONTENT_CHUNK_SIZE);
	pbLarge[CONTENT_CHUNK_SIZE - 1] = 1;
	EXPECT_EQ(buffer.GetData(5000), pbLarge);
}

}  // namespace
