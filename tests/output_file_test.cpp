// COutputFile: an extracted file appears whole under its name, or nothing of the attempt
// stays and an old file of that name is left as it was.
#include "stub/folder.h"
#include "stub/output_file.h"
#include "support/folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class OutputFile : public testing::Test
{
protected:
	void SetUp() override { ASSERT_EQ(m_folder.Open((m_dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0); }

	// Writes content under name in two pieces; commits when bCommit, else drops the object as
	// a cut content does. Returns what Commit returned, or 0.
	int Write(const char* pszName, const std::string& content, bool bCommit)
	{
		COutputFile output(m_folder.GetHandle(), pszName);
		output.Write(content.data(), content.size() / 2);
		output.Write(content.data() + content.size() / 2, content.size() - content.size() / 2);
		return bCommit ? output.Commit() : 0;
	}

	TempDir m_dir;
	CFolder m_folder;
};

TEST_F(OutputFile, CreatesANewFile)
{
	EXPECT_EQ(Write("new.bin", "new content", true), 0);
	EXPECT_EQ(DescribeDifferences({{"new.bin", "new content"}}, ListFolder(m_dir.Path())), "");
}

TEST_F(OutputFile, CommitWithoutWriteMakesAnEmptyFile)
{
	COutputFile output(m_folder.GetHandle(), "empty.bin");
	EXPECT_EQ(output.Commit(), 0);
	EXPECT_EQ(DescribeDifferences({{"empty.bin", ""}}, ListFolder(m_dir.Path())), "");
}

TEST_F(OutputFile, ReplacesAnExistingFileLeavingNoTemporaryFile)
{
	MakeFolder(m_dir.Path(), {{"old.bin", "the old content, longer than the new"}});
	EXPECT_EQ(Write("old.bin", "new", true), 0);
	EXPECT_EQ(DescribeDifferences({{"old.bin", "new"}}, ListFolder(m_dir.Path())), "");
}

TEST_F(OutputFile, UncommittedLeavesTheFolderAsItWas)
{
	const Folder before = {{"old.bin", "old"}};
	MakeFolder(m_dir.Path(), before);
	Write("new.bin", "never complete", false);
	Write("old.bin", "never complete", false);
	EXPECT_EQ(DescribeDifferences(before, ListFolder(m_dir.Path())), "");
}

TEST_F(OutputFile, FailureAtADirectoryLeavesNothingBehind)
{
	const Folder before = {{"dir.bin", DIRECTORY}};
	MakeFolder(m_dir.Path(), before);
	EXPECT_NE(Write("dir.bin", "content", true), 0);
	EXPECT_EQ(DescribeDifferences(before, ListFolder(m_dir.Path())), "");
}

}  // namespace
