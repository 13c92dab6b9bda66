// The system calls of a file the writer holds from its making to its rename: the rename that
// tells whether the name is then that file, the close's report asked without closing, the
// sync of several files at once, and the temporary file that no other program may open. On
// both platforms (under wine for Windows), with each platform's own answer where the contract
// gives it one.
#include "platform/platform.h"
#include "stub/folder.h"
#include "support/folder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class HeldFile : public testing::Test
{
protected:
	void SetUp() override { ASSERT_EQ(m_folder.Open((m_dir.Path().string() + SYS_PATH_SEPARATOR).c_str()), 0); }

	// A new file of the folder, made as the writer makes one and holding content.
	SysFile Made(const char* pszName, const std::string& content)
	{
		SysFile hFile = SYS_NO_FILE;
		EXPECT_EQ(SysCreateNewIn(m_folder.GetHandle(), pszName, &hFile), 0) << pszName;
		if (hFile != SYS_NO_FILE)
		{
			EXPECT_EQ(SysWrite(hFile, content.data(), content.size()), 0) << pszName;
		}
		return hFile;
	}

	TempDir m_dir;
	CFolder m_folder;
};

// The held file goes over the name, a file there or none, and stays open for writing; a file
// put under its name in between (where the holder does not keep others from that) goes
// instead, and the call tells.
TEST_F(HeldFile, RenameTellsWhetherTheNameIsTheFileHeld)
{
	const struct
	{
		const char* what;
		Folder before;
		bool swapped;  // another's file put under the held file's name before the rename
	} cases[] = {
		{"over a file", {{"to.txt", "the old content"}}, false},
		{"to a new name", {}, false},
		{"swapped in between", {{"to.txt", "the old content"}, {"racer", "the racer's"}}, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.what);
		for (const auto& file : fs::directory_iterator(m_dir.Path()))
			fs::remove(file.path());
		MakeFolder(m_dir.Path(), c.before);
		CSysFileHolder held;
		*held.Receive() = Made("from.tmp", "ours");
		bool bSwapped = false;
		if (c.swapped)
		{
			// Windows keeps others from renaming a file while it is held.
			std::error_code error;
			fs::rename(m_dir.Path() / "from.tmp", m_dir.Path() / "moved.tmp", error);
			if (!error)
				fs::rename(m_dir.Path() / "racer", m_dir.Path() / "from.tmp");
			bSwapped = !error;
		}

		bool bReplaced = true;
		ASSERT_EQ(SysRenameHeldIn(m_folder.GetHandle(), "from.tmp", held.GetHandle(), "to.txt", &bReplaced), 0);
		EXPECT_EQ(bReplaced, bSwapped);
		EXPECT_EQ(SysWrite(held.GetHandle(), " and more", 9), 0);
		held.Close();
		Folder expected = {{"to.txt", "ours and more"}};
		if (bSwapped)
			expected = {{"to.txt", "the racer's"}, {"moved.tmp", "ours and more"}};
		else if (c.swapped)
			expected["racer"] = "the racer's";
		EXPECT_EQ(DescribeDifferences(expected, ListFolder(m_dir.Path())), "");
	}
}

// A read-only file at the name is kept where the system's rules keep it (Windows; under wine
// too, whose own rename would replace it), with the rename's failure, and replaced elsewhere,
// as POSIX renames over it.
TEST_F(HeldFile, RenameOverAReadOnlyFileAsWindowsOrPosixDoes)
{
	MakeFolder(m_dir.Path(), {{"to.txt", "the user's"}});
	const fs::perms writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
	fs::permissions(m_dir.Path() / "to.txt", writable, fs::perm_options::remove);
	bool bReadOnly = false;
	ASSERT_EQ(SysIsReadOnlyIn(m_folder.GetHandle(), "to.txt", &bReadOnly), 0);
	ASSERT_TRUE(bReadOnly);
	CSysFileHolder held;
	*held.Receive() = Made("from.tmp", "ours");
	bool bReplaced = true;
	const int nError = SysRenameHeldIn(m_folder.GetHandle(), "from.tmp", held.GetHandle(), "to.txt", &bReplaced);
	held.Close();
	if (SYS_WINDOWS_FILE_NAMES)
	{
		EXPECT_NE(nError, 0);
		EXPECT_EQ(DescribeDifferences({{"to.txt", "the user's"}, {"from.tmp", "ours"}}, ListFolder(m_dir.Path())), "");
	}
	else
	{
		EXPECT_EQ(nError, 0);
		EXPECT_EQ(DescribeDifferences({{"to.txt", "ours"}}, ListFolder(m_dir.Path())), "");
	}
	// Windows removes no read-only file, nor the folder that holds it.
	fs::permissions(m_dir.Path() / "to.txt", writable, fs::perm_options::add);
}

// The descriptors the process holds, where the system lists them (/proc on Linux); -1 where
// paths take another form, as on Windows (where wine would list its own descriptors there).
int OpenDescriptors()
{
	if (SYS_PATH_SEPARATOR != '/')
		return -1;
	std::error_code error;
	int n = 0;
	for (fs::directory_iterator it("/proc/self/fd", error); !error && it != fs::directory_iterator();
		 it.increment(error))
		++n;
	return error ? -1 : n;
}

// Asked as often as the writer asks, it closes nothing of the file and holds nothing more.
TEST_F(HeldFile, CheckCloseLeavesTheFileOpenAndHoldsNothing)
{
	CSysFileHolder held;
	*held.Receive() = Made("file.txt", "first");
	const int nBefore = OpenDescriptors();
	for (int n = 0; n < 100; ++n)
		ASSERT_EQ(SysCheckClose(held.GetHandle()), 0) << n;
	EXPECT_EQ(OpenDescriptors(), nBefore);
	EXPECT_EQ(SysWrite(held.GetHandle(), " second", 7), 0);
	EXPECT_EQ(SysClose(*held.Receive()), 0);
	*held.Receive() = SYS_NO_FILE;
	EXPECT_EQ(DescribeDifferences({{"file.txt", "first second"}}, ListFolder(m_dir.Path())), "");
}

// The sync of several files fails where syncing them one by one would, whichever the file that
// cannot be: a file opened only for reading, which Windows refuses to sync and Linux syncs.
TEST_F(HeldFile, SyncOfSeveralFailsWhereOneByOneWould)
{
	const std::vector<std::string> lists[] = {
		{}, {"w", "w", "w"}, {"r"}, {"r", "w", "w"}, {"w", "r", "w"}, {"w", "w", "r"}};
	for (const auto& list : lists)
	{
		std::string shown;
		for (const std::string& kind : list)
			shown += kind;
		SCOPED_TRACE("files: " + shown);
		std::vector<CSysFileHolder> holders(list.size());
		std::vector<SysFile> files;
		int nOneByOne = 0;
		for (std::size_t n = 0; n < list.size(); ++n)
		{
			const std::string name = "f" + std::to_string(n) + "-" + shown;
			CSysFileHolder written;
			*written.Receive() = Made(name.c_str(), "content");
			if (list[n] == "r")
			{
				written.Close();
				ASSERT_EQ(SysOpenForReadIn(m_folder.GetHandle(), name.c_str(), holders[n].Receive()), 0);
			}
			else
				holders[n] = std::move(written);
			files.push_back(holders[n].GetHandle());
			if (nOneByOne == 0)
				nOneByOne = SysFlushToDisk(files.back());
		}
		const int nTogether = SysFlushFilesToDisk(files.data(), files.size());
		EXPECT_EQ(nTogether != 0, nOneByOne != 0) << "together " << nTogether << ", one by one " << nOneByOne;
	}
}

// A file that nobody else may open and that no name reaches once it is closed, read back as
// it was written.
TEST(TemporaryFile, ReadsBackAndLeavesNothing)
{
	// Not one of the run's temporary names, which a test of the tool looks for in the same
	// folder meanwhile to find what a run left there.
	const std::string name = "held-file-test-" + std::to_string(SysGetProcessId()) + ".tmp";
	const fs::path path = fs::temp_directory_path() / name;
	CSysFileHolder file;
	ASSERT_EQ(SysCreateTemporary(name.c_str(), file.Receive()), 0);
	std::uint64_t nLength = 1;
	EXPECT_EQ(SysGetLength(file.GetHandle(), &nLength), 0);
	EXPECT_EQ(nLength, 0u);
	EXPECT_EQ(SysWrite(file.GetHandle(), "read more than once", 19), 0);
	CSysFileHolder other;
	EXPECT_NE(SysOpenForSharedRead(path.u8string().c_str(), other.Receive()), 0) << "another opened it";
	for (int nPass = 0; nPass < 2; ++nPass)
	{
		std::uint64_t nPosition = 1;
		ASSERT_EQ(SysSeek(file.GetHandle(), 0, SYS_SEEK_BEGIN, &nPosition), 0);
		char sz[32] = {};
		std::uint32_t nRead = 0;
		EXPECT_EQ(SysRead(file.GetHandle(), sz, sizeof sz, &nRead), 0);
		EXPECT_EQ(std::string(sz, nRead), "read more than once") << nPass;
	}
	file.Close();
	EXPECT_FALSE(fs::exists(path)) << path;
}

}  // namespace
