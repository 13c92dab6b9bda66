// Files made, replaced and removed by name in a folder opened once: the same contracts as the
// calls by path (exclusive create, links replaced and never followed, the system's error on
// every failure), on both platforms.
#include "stub/folder.h"
#include "support/folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

class FolderTest : public testing::Test
{
protected:
	void SetUp() override { ASSERT_EQ(m_folder.Open(FolderPath(m_dir.Path()).c_str()), 0); }

	static std::string FolderPath(const fs::path& path) { return path.string() + SYS_PATH_SEPARATOR; }

	// Creates name in the folder with the given content; returns the system's error or 0.
	int CreateWith(const char* pszName, const std::string& content)
	{
		SysFile hFile = SYS_NO_FILE;
		int nError = SysCreateNewIn(m_folder.GetHandle(), pszName, &hFile);
		if (nError != 0)
			return nError;
		nError = SysWrite(hFile, content.data(), content.size());
		int nClose = SysClose(hFile);
		return nError != 0 ? nError : nClose;
	}

	// Links are a POSIX matter here: wine makes none that Windows would see as one.
	bool MakeLink(const std::string& name, const std::string& target)
	{
		std::error_code error;
		fs::create_symlink(target, m_dir.Path() / name, error);
		return !error;
	}

	TempDir m_dir;
	CFolder m_folder;
};

TEST_F(FolderTest, OpenReportsTheSystemsError)
{
	MakeFolder(m_dir.Path(), {{"file.txt", "not a folder"}});
	for (const char* pszName : {"missing", "file.txt"})
	{
		CFolder folder;
		EXPECT_NE(folder.Open(FolderPath(m_dir.Path() / pszName).c_str()), 0) << pszName;
		EXPECT_EQ(folder.GetHandle(), SYS_NO_FOLDER) << pszName;
	}
}

TEST_F(FolderTest, EmptyPathIsTheCurrentFolder)
{
	const fs::path before = fs::current_path();
	fs::current_path(m_dir.Path());
	CFolder folder;
	int nOpen = folder.Open("");
	fs::current_path(before);
	ASSERT_EQ(nOpen, 0);
	SysFile hFile = SYS_NO_FILE;
	ASSERT_EQ(SysCreateNewIn(folder.GetHandle(), "here.txt", &hFile), 0);
	EXPECT_EQ(SysClose(hFile), 0);
	EXPECT_EQ(DescribeDifferences({{"here.txt", ""}}, ListFolder(m_dir.Path())), "");
}

TEST_F(FolderTest, CreateIsExclusive)
{
	MakeFolder(m_dir.Path(), {{"taken.txt", "old"}});
	EXPECT_EQ(CreateWith("new.txt", "new"), 0);
	int nError = CreateWith("taken.txt", "lost");
	EXPECT_TRUE(SysErrorIsExists(nError)) << nError;
	EXPECT_EQ(DescribeDifferences({{"taken.txt", "old"}, {"new.txt", "new"}}, ListFolder(m_dir.Path())), "");
}

TEST_F(FolderTest, CreateRefusesALinkEvenADanglingOne)
{
	if (!MakeLink("dangling.txt", "target.txt"))
		GTEST_SKIP() << "no symbolic links here";
	int nError = CreateWith("dangling.txt", "through the link");
	EXPECT_TRUE(SysErrorIsExists(nError)) << nError;
	EXPECT_FALSE(fs::exists(m_dir.Path() / "target.txt"));
}

// Only a mark that is not there is no mark to be had: any other failure (here a folder where a
// file was asked for) is one to tell.
TEST_F(FolderTest, NoOriginMarkOnlyWhereNoneIsThere)
{
	MakeFolder(m_dir.Path(), {{"folder", DIRECTORY}});
	SysFile hFile = SYS_NO_FILE;
	const int nMissing = SysOpenForSharedReadIn(m_folder.GetHandle(), "missing", &hFile);
	EXPECT_TRUE(SysErrorIsNoOriginMark(m_folder.GetHandle(), nMissing)) << nMissing;
	const int nFolder = SysOpenForWrite(m_dir.File("folder").c_str(), &hFile);
	EXPECT_TRUE(SysErrorIsDirectory(nFolder)) << nFolder;
	EXPECT_FALSE(SysErrorIsNoOriginMark(m_folder.GetHandle(), nFolder)) << nFolder;
}

// A shared read, by path or in the folder, lets others rename and delete the file meanwhile,
// as they may a package that runs.
TEST_F(FolderTest, SharedReadsLetOthersRenameAndDelete)
{
	const struct
	{
		const char* what;
		std::function<int(SysFile*)> open;
	} opens[] = {
		{"by path", [&](SysFile* pFile) { return SysOpenForSharedRead(m_dir.File("shared.txt").c_str(), pFile); }},
		{"in the folder",
			[&](SysFile* pFile) { return SysOpenForSharedReadIn(m_folder.GetHandle(), "shared.txt", pFile); }},
	};
	for (const auto& c : opens)
	{
		SCOPED_TRACE(c.what);
		MakeFolder(m_dir.Path(), {{"shared.txt", "content"}});
		SysFile hFile = SYS_NO_FILE;
		ASSERT_EQ(c.open(&hFile), 0);
		std::error_code error;
		fs::rename(m_dir.Path() / "shared.txt", m_dir.Path() / "moved.txt", error);
		EXPECT_FALSE(error) << error.message();
		fs::remove(m_dir.Path() / "moved.txt", error);
		EXPECT_FALSE(error) << error.message();
		char sz[8] = {};
		std::uint32_t nRead = 0;
		EXPECT_EQ(SysRead(hFile, sz, sizeof sz, &nRead), 0);
		EXPECT_EQ(std::string(sz, nRead), "content");
		EXPECT_EQ(SysClose(hFile), 0);
	}
}

TEST_F(FolderTest, RenameReplacesAFileOrALinkNeverItsTarget)
{
	MakeFolder(m_dir.Path(), {{"old.txt", "old"}, {"target.txt", "target"}});
	ASSERT_EQ(CreateWith("a.tmp", "new"), 0);
	EXPECT_EQ(SysRenameOverIn(m_folder.GetHandle(), "a.tmp", "old.txt"), 0);
	Folder expected = {{"old.txt", "new"}, {"target.txt", "target"}};
	if (MakeLink("link.txt", "target.txt"))
	{
		ASSERT_EQ(CreateWith("b.tmp", "replaces the link"), 0);
		EXPECT_EQ(SysRenameOverIn(m_folder.GetHandle(), "b.tmp", "link.txt"), 0);
		expected["link.txt"] = "replaces the link";
	}
	EXPECT_EQ(DescribeDifferences(expected, ListFolder(m_dir.Path())), "");
	EXPECT_NE(SysRenameOverIn(m_folder.GetHandle(), "missing.tmp", "old.txt"), 0);
}

TEST_F(FolderTest, RemoveTakesTheNameAway)
{
	MakeFolder(m_dir.Path(), {{"gone.txt", "x"}, {"kept.txt", "y"}});
	EXPECT_EQ(SysRemoveIn(m_folder.GetHandle(), "gone.txt"), 0);
	EXPECT_NE(SysRemoveIn(m_folder.GetHandle(), "gone.txt"), 0) << "nothing left to remove";
	EXPECT_EQ(DescribeDifferences({{"kept.txt", "y"}}, ListFolder(m_dir.Path())), "");
}

TEST_F(FolderTest, ANewFileHasTheIdentityItsNameGivesFromAnEarlierOnesVolume)
{
	SysFile hFirst = SYS_NO_FILE;
	SysFileIdentity first = {};
	ASSERT_EQ(SysCreateNewIn(m_folder.GetHandle(), "first.txt", &hFirst), 0);
	EXPECT_EQ(SysGetFileIdentity(hFirst, &first), 0);
	EXPECT_EQ(SysClose(hFirst), 0);
	SysFileIdentity made[2] = {};
	const char* const apszNames[] = {"second.txt", "third.txt"};
	for (int n = 0; n < 2; ++n)
	{
		SysFile hFile = SYS_NO_FILE;
		ASSERT_EQ(SysCreateNewIn(m_folder.GetHandle(), apszNames[n], &hFile), 0);
		EXPECT_EQ(SysGetNewFileIdentity(hFile, first.nVolume, &made[n]), 0);
		EXPECT_EQ(SysClose(hFile), 0);
		SysFileIdentity named = {};
		ASSERT_EQ(SysGetFileIdentityIn(m_folder.GetHandle(), apszNames[n], &named), 0);
		EXPECT_EQ(made[n].nVolume, named.nVolume) << apszNames[n];
		EXPECT_EQ(made[n].nFile, named.nFile) << apszNames[n];
	}
	EXPECT_FALSE(SysIsSameFile(made[0], made[1]));
	EXPECT_FALSE(SysIsSameFile(made[0], first));
}

TEST_F(FolderTest, NamesStayInTheFolderOpenedWhenItsPathMoves)
{
	// Renamed as a racer would, around the program: on Windows the program's folder lets others
	// rename it, but its names stay in it.
	fs::rename(m_dir.Path(), m_dir.Path().string() + ".moved");
	fs::create_directory(m_dir.Path());
	SysFile hFile = SYS_NO_FILE;
	int nError = SysCreateNewIn(m_folder.GetHandle(), "made.txt", &hFile);
	if (nError == 0)
		SysClose(hFile);
	const Folder moved = ListFolder(m_dir.Path().string() + ".moved");
	fs::remove_all(m_dir.Path().string() + ".moved");
	EXPECT_EQ(nError, 0);
	EXPECT_EQ(DescribeDifferences({{"made.txt", ""}}, moved), "");
	EXPECT_EQ(DescribeDifferences({}, ListFolder(m_dir.Path())), "");
}

}  // namespace
