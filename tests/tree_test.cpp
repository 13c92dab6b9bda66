// Packages that hold a tree, run on both stubs: folders made one component at a time and
// entered only when they are real folders, modes and times applied, and the hostile paths and
// places of a tree skipped with a line each, touching nothing.
#include "archive/payload.h"
#include "archive/tree.h"
#include "support/folder.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TreeEntry
{
	std::string name;
	std::string content;
	ENTRY_ATTRIBUTES attributes = NoEntryAttributes();
};

ENTRY_ATTRIBUTES Attributes(DWORD nMode, LONGLONG nSeconds, DWORD nNanoseconds)
{
	ENTRY_ATTRIBUTES attributes;
	attributes.nSeconds = nSeconds;
	attributes.nNanoseconds = nNanoseconds;
	attributes.nMode = nMode;
	return attributes;
}

// A package as create makes it: the payload and its terminator, the record, and the tree part
// that the stub's tree statement names.
std::string TreePackage(Platform platform, const std::vector<TreeEntry>& entries)
{
	payload::Entries plain;
	for (const TreeEntry& entry : entries)
		plain.push_back({entry.name, entry.content});
	std::string payload = payload::PayloadOf(plain);
	payload::AppendTerminator(payload);
	const std::string record = payload::IntegrityRecordOf(payload, plain);
	CTreePartWriter writer(reinterpret_cast<const BYTE*>(record.data() + record.size() - DIGEST_SIZE));
	std::string tree;
	for (const TreeEntry& entry : entries)
	{
		BYTE abField[TREE_ATTRIBUTES_SIZE];
		writer.Add(entry.attributes, abField);
		tree.append(reinterpret_cast<const char*>(abField), sizeof abField);
	}
	BYTE abFooter[TREE_FOOTER_SIZE];
	writer.Finish(abFooter);
	tree.append(reinterpret_cast<const char*>(abFooter), sizeof abFooter);
	std::string stub = payload::StatedStub(ReadFileBytes(StubPath(platform)), payload.size(), record.size());
	const std::size_t at = stub.find(std::string(PAYLOAD_OFFSET_TAG, PAYLOAD_OFFSET_TAG_LENGTH));
	PAYLOAD_STUB_RECORD stated;
	std::memcpy(&stated, &stub[at], sizeof stated);
	EncodeTreeStatement(stated.tree, tree.size());
	std::memcpy(&stub[at], &stated, sizeof stated);
	return stub + payload + record + tree;
}

const char* PackageName(Platform platform)
{
	return platform == Platform::Windows ? "pack.exe" : "pack";
}

// How a package's entries are written: by the package itself, or by selfpack extract of the
// same system.
enum class Writer
{
	Stub,
	Extract
};

// Runs the package in dir, or extracts it there, with the umask 027, so that a mode shows
// what the umask takes.
RunResult RunTree(Platform platform, const fs::path& dir, const std::vector<TreeEntry>& entries,
	const std::function<void(int)>& watch = {}, Writer writer = Writer::Stub)
{
	WriteFileBytes(dir / PackageName(platform), TreePackage(platform, entries));
	fs::permissions(dir / PackageName(platform), fs::perms::owner_all);
	std::vector<std::string> argv = PackageRunner(platform);
	if (writer == Writer::Extract)
	{
		argv.push_back(platform == Platform::Windows ? SELFPACK_WINDOWS_TOOL : SELFPACK_TOOL);
		argv.push_back("extract");
		argv.push_back(PackageName(platform));
	}
	else
		argv.push_back((dir / PackageName(platform)).string());
	return RunProgram(
		argv, dir,
		[watch] {
			umask(027);
			if (watch)
				AllowHolding();
		},
		watch);
}

Folder TreeBeside(Platform platform, const fs::path& dir)
{
	Folder tree = ListTree(dir);
	tree.erase(PackageName(platform));
	return tree;
}

struct TreeCase
{
	const char* name;
	std::vector<TreeEntry> entries;
	Folder before;
	Folder after;
	int exitCode;
	std::vector<std::string> lines;  // a part of each line on standard error, in order
	const Platform* onlyOn = nullptr;
	const Folder* windowsAfter = nullptr;
	const std::vector<std::string>* windowsLines = nullptr;
};

// A function, so that the table is made after the markers of support/folder.h.
std::vector<TreeCase> TreeCases()
{
	static const Folder kDeviceFolderOnLinux = {{"CON", DIRECTORY}, {"CON/x.txt", "x"}, {"ok.txt", "1"}};
	static const Folder kDeviceFolderOnWindows = {{"ok.txt", "1"}};
	static const std::vector<std::string> kDeviceLines = {
		"'CON/x.txt': skipped: its component 'CON': Windows reserves the name for a device"};

	static const Platform kLinux = Platform::Linux;
	return {
		{"FoldersAndFolderEntries", {{"d/", ""}, {"d/e/", ""}, {"d/f.txt", "f"}, {"g/h/i.txt", "i"}, {"empty/", ""}},
			{},
			{{"d", DIRECTORY}, {"d/e", DIRECTORY}, {"d/f.txt", "f"}, {"g", DIRECTORY}, {"g/h", DIRECTORY},
				{"g/h/i.txt", "i"}, {"empty", DIRECTORY}},
			0, {}},
		{"ADotDotComponent", {{"a/../b.txt", "x"}, {"ok.txt", "1"}}, {}, {{"ok.txt", "1"}}, 1,
			{"'a/../b.txt': skipped: a path must not hold a component '.' or '..'"}},
		{"AnAbsolutePath", {{"/tmp/x.txt", "x"}, {"ok.txt", "1"}}, {}, {{"ok.txt", "1"}}, 1,
			{"'/tmp/x.txt': skipped: a path must not begin with a slash"}},
		// Wine follows a link of the host's to a folder, which no Windows call then tells from
		// the folder: on Windows a link is a reparse point, refused by the same code.
		{"ALinkAtAFoldersPlaceBeforeTheRun", {{"a/x.txt", "x"}, {"a/y/z", "z"}, {"ok.txt", "1"}},
			{{"out", DIRECTORY}, {"a", LinkTo("out")}}, {{"out", DIRECTORY}, {"a", LinkTo("out")}, {"ok.txt", "1"}}, 1,
			{"'a/x.txt': skipped: 'a' is not a folder", "'a/y/z': skipped: 'a' is not a folder"}, &kLinux},
		{"AUsersFileAtAFoldersPlace", {{"a/b", "b"}, {"ok.txt", "1"}}, {{"a", "the user's"}},
			{{"a", "the user's"}, {"ok.txt", "1"}}, 1, {"'a/b': skipped: 'a' is not a folder"}},
		{"AFolderThatIsAFileOfThePackage", {{"a", "a file"}, {"a/b.txt", "b"}, {"ok.txt", "1"}}, {},
			{{"a", "a file"}, {"ok.txt", "1"}}, 1, {"'a/b.txt': skipped: 'a' is not a folder"}},
		{"AFileAtAFolderOfThePackage",
			{{"dir/", ""}, {"dir", "a file"}, {"sub/x", "x"}, {"sub", "a file"}, {"ok.txt", "1"}}, {},
			{{"dir", DIRECTORY}, {"sub", DIRECTORY}, {"sub/x", "x"}, {"ok.txt", "1"}}, 1,
			{"'dir': cannot write", "'sub': cannot write"}},
		{"AFolderNamedLikeADevice", {{"CON/x.txt", "x"}, {"ok.txt", "1"}}, {}, kDeviceFolderOnLinux, 0, {}, nullptr,
			&kDeviceFolderOnWindows, &kDeviceLines},
		{"AFolderEntryWithContent", {{"d/", "content"}, {"ok.txt", "1"}}, {}, {{"ok.txt", "1"}}, 1,
			{"'d/': skipped: a folder entry holds no content"}},
	};
}

class Trees : public testing::TestWithParam<std::tuple<TreeCase, Platform>>
{
};

TEST_P(Trees, AreWrittenOrSkippedAsTheirPathsAndPlacesSay)
{
	const auto& [c, platform] = GetParam();
	SKIP_WITHOUT_STUB(platform);
	if (c.onlyOn != nullptr && *c.onlyOn != platform)
		GTEST_SKIP() << "not on " << PlatformName(platform);
	TempDir dir;
	MakeFolder(dir.Path(), c.before);
	// check -C foresees each entry the run skips, as the run's own code decides it.
	WriteFileBytes(dir.Path() / PackageName(platform), TreePackage(platform, c.entries));
	const RunResult check = RunProgram({SELFPACK_TOOL, "check", "-C", ".", PackageName(platform)}, dir.Path());
	const RunResult result = RunTree(platform, dir.Path(), c.entries);
	const bool windows = platform == Platform::Windows;
	for (std::string line : result.errors)
	{
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		const std::size_t skipped = line.find(": skipped: ");
		if (skipped != std::string::npos)
		{
			EXPECT_NE(
				check.ErrorText().find(line.substr(0, skipped) + ": would be skipped: " + line.substr(skipped + 11)),
				std::string::npos)
				<< check.ErrorText();
		}
	}
	EXPECT_EQ(result.exitCode, windows && c.windowsLines != nullptr ? 1 : c.exitCode) << result.ErrorText();
	EXPECT_EQ(DescribeDifferences(
				  windows && c.windowsAfter != nullptr ? *c.windowsAfter : c.after, TreeBeside(platform, dir.Path())),
		"");
	const std::vector<std::string>& lines = windows && c.windowsLines != nullptr ? *c.windowsLines : c.lines;
	ASSERT_EQ(result.errors.size(), lines.size()) << result.ErrorText();
	for (std::size_t i = 0; i < lines.size(); ++i)
		EXPECT_NE(result.errors[i].find(lines[i]), std::string::npos) << result.errors[i];
}

INSTANTIATE_TEST_SUITE_P(Cases, Trees,
	testing::Combine(testing::ValuesIn(TreeCases()), testing::Values(Platform::Linux, Platform::Windows)),
	[](const testing::TestParamInfo<std::tuple<TreeCase, Platform>>& testInfo) {
		return std::string(PlatformName(std::get<1>(testInfo.param))) + "_" + std::get<0>(testInfo.param).name;
	});

// check alone (no folder to look into) tells the entries whose places earlier entries of the
// package take, in the run's words: a folder of a path that is a file, a file where a folder
// is; an entry skipped so makes no folder. Letter case joins them for Windows alone.
TEST(TreeCheck, TellsTheEntriesThatEarlierOnesLeaveNoPlaceFor)
{
	const struct
	{
		const char* name;
		std::vector<TreeEntry> entries;
		std::vector<std::string> lines;
		bool windowsOnly;  // lines that letter case alone makes, which a Linux package has none of
	} cases[] = {
		{"a file, then a path through it", {{"a", "x"}, {"a/b.txt", "b"}, {"a/", ""}},
			{"'a/b.txt': would be skipped: 'a' is not a folder", "'a/': would be skipped: 'a' is not a folder"}, false},
		{"a folder, then a file of its name", {{"dir/", ""}, {"dir", "x"}, {"sub/x", "x"}, {"sub", "y"}},
			{"'dir': could not be written: an earlier entry makes a folder of this name",
				"'sub': could not be written: an earlier entry makes a folder of this name"},
			false},
		{"a skipped entry makes no folder", {{"a", "x"}, {"a/b/c", "c"}, {"a/b", "y"}},
			{"'a/b/c': would be skipped: 'a' is not a folder", "'a/b': would be skipped: 'a' is not a folder"}, false},
		{"folders and their files", {{"d/", ""}, {"d/x", ""}, {"d/e/f", "f"}, {"d/e/", ""}, {"g/h", "h"}}, {}, false},
		{"letter case", {{"A", "x"}, {"a/b", "b"}}, {"'a/b': would be skipped: 'a' is not a folder"}, true},
	};
	for (Platform platform : {Platform::Linux, Platform::Windows})
	{
		SKIP_WITHOUT_STUB(platform);
		for (const auto& c : cases)
		{
			SCOPED_TRACE(std::string(PlatformName(platform)) + ": " + c.name);
			TempDir dir;
			WriteFileBytes(dir.Path() / "pack", TreePackage(platform, c.entries));
			const RunResult check = RunProgram({SELFPACK_TOOL, "check", "pack"}, dir.Path());
			std::vector<std::string> expected;
			if (platform == Platform::Windows || !c.windowsOnly)
				for (const std::string& line : c.lines)
					expected.push_back("selfpack: pack: " + line);
			EXPECT_EQ(check.errors, expected);
			EXPECT_EQ(check.exitCode, expected.empty() ? 0 : 1) << check.ErrorText();
		}
	}
}

class TreeRoundTrip : public testing::TestWithParam<std::tuple<Platform, Writer>>
{
};

// Modes (a Linux package's, less the umask) and times of files and folders, new and
// replaced, and of a folder that was there before.
TEST_P(TreeRoundTrip, KeepsModesAndTimes)
{
	const auto [platform, writer] = GetParam();
	SKIP_WITHOUT_STUB(platform);
	const bool linux = platform == Platform::Linux;
	const std::vector<TreeEntry> entries = {
		{"proj/", "", Attributes(0750, 1577836800, 100)},
		{"proj/run.sh", "#!/bin/sh\n", Attributes(0755, 1577836801, 500000000)},
		{"proj/src/", "", Attributes(0700, 1262304000, 0)},
		{"proj/src/main.c", "int main;\n", Attributes(0640, -86400, 999999900)},
		{"proj/empty/", "", Attributes(0555, 1000000000, 0)},
		{"top.txt", "top", Attributes(0604, 4102444800, 300)},
	};
	TempDir dir;
	MakeFolder(dir.Path(), {{"proj", DIRECTORY}, {"proj/run.sh", "old"}});
	fs::permissions(dir.Path() / "proj/run.sh", fs::perms::owner_read | fs::perms::owner_write);
	// check -C finds the file the run replaces in a folder that is there already.
	WriteFileBytes(dir.Path() / PackageName(platform), TreePackage(platform, entries));
	const RunResult check = RunProgram({SELFPACK_TOOL, "check", "-C", ".", PackageName(platform)}, dir.Path());
	EXPECT_NE(check.ErrorText().find("'proj/run.sh': would replace a file there"), std::string::npos)
		<< check.ErrorText();
	const RunResult result = RunTree(platform, dir.Path(), entries, {}, writer);
	EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
	for (const TreeEntry& entry : entries)
	{
		std::string path = (dir.Path() / entry.name).string();
		struct stat state;
		ASSERT_EQ(stat(path.c_str(), &state), 0) << path;
		EXPECT_EQ(state.st_mtim.tv_sec, entry.attributes.nSeconds) << entry.name;
		EXPECT_EQ(state.st_mtim.tv_nsec, static_cast<long>(entry.attributes.nNanoseconds)) << entry.name;
		if (linux)
		{
			EXPECT_EQ(state.st_mode & 07777, entry.attributes.nMode & ~027u) << entry.name;
		}
	}
	EXPECT_EQ(ReadFileBytes(dir.Path() / "proj/run.sh"), "#!/bin/sh\n");
	fs::permissions(dir.Path() / "proj/empty", fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(Writers, TreeRoundTrip,
	testing::Combine(
		testing::Values(Platform::Linux, Platform::Windows), testing::Values(Writer::Stub, Writer::Extract)),
	[](const testing::TestParamInfo<std::tuple<Platform, Writer>>& testInfo) {
		return std::string(std::get<1>(testInfo.param) == Writer::Stub ? "Stub" : "Extract") + "_" +
			PlatformName(std::get<0>(testInfo.param));
	});

// A link put at a folder's place while the run goes on is met as one put there before.
TEST(TreeRace, ALinkAtAFoldersPlaceDuringTheRun_Linux)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	TempDir dir;
	MakeFolder(dir.Path(), {{"a", DIRECTORY}, {"out", DIRECTORY}});
	bool swapped = false;
	const RunResult result = RunTree(Platform::Linux, dir.Path(), {{"first.txt", "1"}, {"a/x.txt", "x"}}, [&](int pid) {
		HeldProgram program(pid);
		swapped = program.HoldWhen([&] { return fs::exists(dir.Path() / "first.txt"); });
		fs::remove(dir.Path() / "a");
		fs::create_directory_symlink("out", dir.Path() / "a");
	});
	ASSERT_TRUE(swapped);
	EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
	EXPECT_EQ(DescribeDifferences({{"first.txt", "1"}, {"a", LinkTo("out")}, {"out", DIRECTORY}},
				  TreeBeside(Platform::Linux, dir.Path())),
		"");
	ASSERT_EQ(result.errors.size(), 1u);
	EXPECT_NE(result.errors[0].find("'a/x.txt': skipped: 'a' is not a folder"), std::string::npos);
}

// A run stopped by a signal leaves complete entries and the folders that hold them, and no
// folder of its own that holds nothing of an entry.
TEST(TreeInterrupt, LeavesNoFolderOfItsOwnThatHoldsNothing_Linux)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	TempDir dir;
	bool sent = false;
	const RunResult result = RunTree(Platform::Linux, dir.Path(),
		{{"deep/a.txt", "a"}, {"deep/er/est/big", std::string(64 * 1024 * 1024, 'b')}}, [&](int pid) {
			HeldProgram program(pid);
			sent = program.HoldWhen([&] { return fs::exists(dir.Path() / "deep/er/est"); }) && kill(pid, SIGTERM) == 0;
		});
	ASSERT_TRUE(sent);
	EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.ErrorText();
	EXPECT_EQ(
		DescribeDifferences({{"deep", DIRECTORY}, {"deep/a.txt", "a"}}, TreeBeside(Platform::Linux, dir.Path())), "");
}

// Entries passed over for the names asked still count: the one asked for meets its own mode
// and time.
TEST(TreeExtract, ANameAskedForMeetsItsOwnAttributes_Linux)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	TempDir dir;
	WriteFileBytes(dir.Path() / "pack",
		TreePackage(Platform::Linux,
			{{"a/", "", Attributes(0700, 1, 0)}, {"a/b", "b", Attributes(0600, 2, 0)},
				{"last.txt", "last", Attributes(0640, 1577836800, 0)}}));
	const RunResult result = RunProgram({SELFPACK_TOOL, "extract", "pack", "last.txt"}, dir.Path(), [] { umask(0); });
	EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
	struct stat state;
	ASSERT_EQ(stat((dir.Path() / "last.txt").c_str(), &state), 0);
	EXPECT_EQ(state.st_mode & 07777, 0640u);
	EXPECT_EQ(state.st_mtim.tv_sec, 1577836800);
	EXPECT_FALSE(fs::exists(dir.Path() / "a"));
}

// The folders of a deep path stay open beside the files held to replace others: under a limit
// of open files that leaves room for few, a second run over a tree replaces every file all the
// same, renaming its batches early.
TEST(TreeUnderADescriptorLimit, ASecondRunReplacesEveryFile_Linux)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	const auto entries = [](const std::string& content) {
		std::vector<TreeEntry> tree;
		std::string path;
		// Deeper than the descriptors the run keeps spare beside the files it holds.
		for (int depth = 0; depth < 70; ++depth)
		{
			path += "d" + std::to_string(depth) + "/";
			for (int i = 0; i < 2; ++i)
				tree.push_back({path + "f" + std::to_string(i) + ".txt", content + path});
		}
		return tree;
	};
	TempDir dir;
	ASSERT_EQ(RunTree(Platform::Linux, dir.Path(), entries("first ")).exitCode, 0);
	WriteFileBytes(dir.Path() / "pack", TreePackage(Platform::Linux, entries("second ")));
	const RunResult result = RunProgram({(dir.Path() / "pack").string()}, dir.Path(), [] { LimitOpenFiles(100, 100); });
	EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
	for (const TreeEntry& entry : entries("second "))
		EXPECT_EQ(ReadFileBytes(dir.Path() / entry.name), entry.content) << entry.name;
}

// What create packs of a folder comes out of the package as it went in: folders, modes and
// times, also in a package without an integrity record, whose tree part stands alone.
TEST(TreeFromCreate, ComesOutAsItWentIn_Linux)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	TempDir dir;
	MakeFolder(dir.Path() / "src",
		{{"bin", DIRECTORY}, {"bin/run.sh", "#!/bin/sh\n"}, {"empty", DIRECTORY}, {"notes.txt", "notes"}});
	const struct
	{
		const char* name;
		mode_t mode;
		time_t seconds;
	} files[] = {{"bin/run.sh", 0750, 1577836800}, {"bin", 0710, 1262304000}, {"empty", 0700, 1000000000},
		{"notes.txt", 0640, 1600000000}};
	for (const auto& file : files)
	{
		const std::string path = (dir.Path() / "src" / file.name).string();
		const timespec times[2] = {{0, UTIME_OMIT}, {file.seconds, 0}};
		ASSERT_EQ(chmod(path.c_str(), file.mode), 0);
		ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
	}
	for (const char* integrity : {"", "--no-integrity"})
	{
		SCOPED_TRACE(integrity);
		fs::remove_all(dir.Path() / "out");
		fs::create_directory(dir.Path() / "out");
		std::vector<std::string> create = {SELFPACK_TOOL, "create", "-o", "out/pack", "--target", "linux", "src"};
		if (*integrity != '\0')
			create.push_back(integrity);
		ASSERT_EQ(RunProgram(create, dir.Path()).exitCode, 0);
		const RunResult result = RunProgram({(dir.Path() / "out/pack").string()}, dir.Path() / "out", [] { umask(0); });
		EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
		for (const auto& file : files)
		{
			struct stat state;
			ASSERT_EQ(stat((dir.Path() / "out" / file.name).c_str(), &state), 0) << file.name;
			EXPECT_EQ(state.st_mode & 07777, file.mode) << file.name;
			EXPECT_EQ(state.st_mtim.tv_sec, file.seconds) << file.name;
		}
	}
}

}  // namespace
