// COutputFile: an extracted file appears whole under its name, or nothing of the attempt
// stays and an old file of that name is left as it was.
#include "stub/folder.h"
#include "stub/output_file.h"
#include "support/folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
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

// A whole file (SetWhole) is under its name only once Replace has put it there, whether the
// name was taken or not; one that replaces nothing takes the name only while it is free: a
// file made under it meanwhile stays, and nothing of the attempt does.
TEST(WholeOutputFile, TakesItsNameOnlyAtReplace)
{
	const struct
	{
		const char* name;
		BOOL bReplace;
		const char* pszBefore;     // under the name before the writing, if anything
		const char* pszMeanwhile;  // put under it before Replace, if anything
		bool bTaken;               // Replace finds the name taken
		const char* pszAfter;
	} cases[] = {
		{"a new name", FALSE, nullptr, nullptr, false, "new"},
		{"a new name taken meanwhile", FALSE, nullptr, "another's", true, "another's"},
		{"an old file", TRUE, "old", nullptr, false, "new"},
		{"an old file replaced meanwhile", TRUE, "old", "another's", false, "new"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		TempDir dir;
		CFolder folder;
		ASSERT_EQ(folder.Open((dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0);
		const std::filesystem::path path = dir.Path() / "pack";
		if (c.pszBefore != nullptr)
			WriteFileBytes(path, c.pszBefore);
		COutputFile output(folder.GetHandle(), "pack");
		output.SetWhole(c.bReplace);
		output.Write("new", 3);
		EXPECT_EQ(output.Complete(), 0);
		EXPECT_TRUE(output.IsHeld());
		EXPECT_EQ(std::filesystem::exists(path) ? ReadFileBytes(path) : "nothing",
			c.pszBefore != nullptr ? c.pszBefore : "nothing");
		if (c.pszMeanwhile != nullptr)
			WriteFileBytes(path, c.pszMeanwhile);
		const int nError = output.Replace();
		EXPECT_EQ(SysErrorIsExists(nError), c.bTaken) << nError;
		EXPECT_EQ(DescribeDifferences({{"pack", c.pszAfter}}, ListFolder(dir.Path())), "");
	}
}

// Nobody can guess the names of a run's temporary files from its process or from the names
// before: every digit of them is drawn anew (a counter or a number of the process would leave
// the first ones alike).
TEST(TemporaryName, EveryDigitIsDrawnAnew)
{
	const int COUNT = 400;
	std::set<std::string> names;
	std::set<char> digitsAt[TEMPORARY_NAME_SIZE];
	for (int i = 0; i < COUNT; ++i)
	{
		char szName[TEMPORARY_NAME_SIZE];
		ASSERT_EQ(MakeTemporaryName(szName), 0);
		ASSERT_TRUE(IsTemporaryName(szName)) << szName;
		names.insert(szName);
		for (int n = 0; n < TEMPORARY_NAME_SIZE - 1; ++n)
			digitsAt[n].insert(szName[n]);
	}
	EXPECT_EQ(names.size(), static_cast<std::size_t>(COUNT));
	for (int n = 3; n < 3 + 16; ++n)
		EXPECT_EQ(digitsAt[n].size(), 16u) << "digit " << n - 3;
}

// A name taken (by a user who made many first) is no failure: another is tried.
TEST_F(OutputFile, AnotherTemporaryNameIsTriedWhileTheOneTriedIsTaken)
{
	MakeFolder(m_dir.Path(), {{"taken", ""}});
	struct TRIES
	{
		SysFolder hFolder;
		int nTaken;
		std::set<std::string> tried;
	} tries = {m_folder.GetHandle(), 50, {}};
	char szName[TEMPORARY_NAME_SIZE];
	CSysFileHolder file;
	const int nError = CreateUnderTemporaryName(
		[](void* pContext, LPCSTR pszName, SysFile* pFile) {
			TRIES* pTries = static_cast<TRIES*>(pContext);
			pTries->tried.insert(pszName);
			// The system's own answer for a name that is taken.
			return SysCreateNewIn(pTries->hFolder, pTries->nTaken-- > 0 ? "taken" : pszName, pFile);
		},
		&tries, szName, file.Receive());
	EXPECT_EQ(nError, 0);
	EXPECT_NE(file.GetHandle(), SYS_NO_FILE);
	EXPECT_EQ(tries.tried.size(), 51u);
	EXPECT_EQ(tries.tried.count(szName), 1u);
	file.Close();
	EXPECT_EQ(DescribeDifferences({{"taken", ""}, {szName, ""}}, ListFolder(m_dir.Path())), "");
}

// What a run killed before its renames leaves is removed by the next one, by its name's
// proof alone: a file under a temporary name that its content does not give, and a proven one
// that another holds (a live run's, on Windows), stay.
TEST_F(OutputFile, OnlyProvenLeftoversAreRemoved)
{
	const std::string changed = ProvenLeftoverName("left by a run, and changed since");
	const std::string held = ProvenLeftoverName("held");
	const Folder kept = {{"~sp0123456789abcdef.tmp", "a user's"}, {changed, "changed"}, {"left by a run", "x"}};
	Folder before = kept;
	before[ProvenLeftoverName("left by a run")] = "left by a run";
	before[ProvenLeftoverName("")] = "";
	before[held] = "held";
	MakeFolder(m_dir.Path(), before);
	CSysFileHolder holder;
	ASSERT_EQ(SysOpenForReadIn(m_folder.GetHandle(), held.c_str(), holder.Receive()), 0);

	LEFTOVER_ALLOWANCE allowance = {1000, 1000};
	RemoveProvenLeftoversIn(m_folder.GetHandle(), allowance);
	holder.Close();
	Folder expected = kept;
	if (SYS_WINDOWS_FILE_NAMES)
		expected[held] = "held";
	EXPECT_EQ(DescribeDifferences(expected, ListFolder(m_dir.Path())), "");
}

// The proofs read no more than they are given, and the listings pass no more names: files
// made to look like leftovers, or folders listed over and over, cost no more than what one
// run can leave; the rest wait for the next run.
TEST_F(OutputFile, ProofsReadNoMoreThanTheyAreGiven)
{
	MakeFolder(m_dir.Path(),
		{{ProvenLeftoverName("ten bytes."), "ten bytes."}, {ProvenLeftoverName("ten bytes!"), "ten bytes!"}});
	LEFTOVER_ALLOWANCE allowance = {15, 1000};
	RemoveProvenLeftoversIn(m_folder.GetHandle(), allowance);
	EXPECT_EQ(ListFolder(m_dir.Path()).size(), 1u);
	EXPECT_EQ(allowance.nBytes, 5u);
	allowance = {10, 0};
	RemoveProvenLeftoversIn(m_folder.GetHandle(), allowance);
	EXPECT_EQ(ListFolder(m_dir.Path()).size(), 1u);
	allowance = {10, 1000};
	RemoveProvenLeftoversIn(m_folder.GetHandle(), allowance);
	EXPECT_EQ(ListFolder(m_dir.Path()).size(), 0u);
	EXPECT_LT(allowance.nNames, 1000u);
}

}  // namespace
