// The content transfer: every entry's bytes reach its file, whether a content is written from
// the reader's buffer or through the content buffer, and a large content that the payload does
// not hold whole is found so before any of it is read.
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

std::string Content(std::size_t nSize, unsigned nSeed)
{
	std::string content(nSize, '\0');
	for (std::size_t i = 0; i < nSize; ++i)
		content[i] = static_cast<char>(nSeed * 31 + i * 7 + i / 253);
	return content;
}

TEST(ContentTransfer, WritesEveryEntryAndReadsNoCutContent)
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
	const std::size_t nCutContentAt = cut.size();
	cut += Content(CONTENT_CHUNK_SIZE, 99);

	for (const std::string* pPayload : {&payload, &cut})
	{
		SCOPED_TRACE(pPayload == &cut ? "cut" : "whole");
		TempDir dir;
		CFolder folder;
		ASSERT_EQ(folder.Open((dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0);
		CProblemLog log;
		CFolderWriter writer(folder.GetHandle(), "Pack.exe", NAME_SYSTEM_WINDOWS, log);
		CMemoryFile file(std::vector<BYTE>(pPayload->begin(), pPayload->end()));
		PAYLOAD_END end;
		{
			CArchive ar(&file, CArchive::load, ARCHIVE_BUFFER_SIZE);
			end = ReadEntries(ar, writer, log);
			ar.Close();
		}
		EXPECT_EQ(end, pPayload == &cut ? PAYLOAD_DAMAGED : PAYLOAD_ENDED);
		EXPECT_EQ(DescribeDifferences(entries, ListFolder(dir.Path())), "");
		// At most the refill that brought the cut entry's header reaches into its content.
		if (pPayload == &cut)
		{
			EXPECT_TRUE(file.ReadsStayedWithin(0, nCutContentAt + ARCHIVE_BUFFER_SIZE)) << file.DescribeCalls();
		}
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
