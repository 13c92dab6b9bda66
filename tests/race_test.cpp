// Races with someone who shares the package's folder, made repeatable: the Linux package runs
// under strace, which stops it (SIGSTOP) just after a chosen system call; the racer then makes
// its move while the package stands still, and lets it go on. The package must never read a
// file or write into a folder that is not its own, nor remove a file that another put under
// its staging file's name; selfpack extract, which reads the package twice, must never write
// what changed in between. Skipped where strace is missing (scripts/setup.sh installs it).
#include "archive/integrity.h"
#include "support/folder.h"
#include "support/mounted_volume.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ios>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kStrace[] = "/usr/bin/strace";
const char STAGING_NAME[] = "temp.tmp";

// The folders of one race: the package's own, and another one's beside it.
struct Scene
{
	fs::path root;
	fs::path own;    // the package's folder, holding "pkg"
	fs::path other;  // another user's folder, holding a package "pkg" of its own
};

struct RaceCase
{
	const char* name;
	std::vector<std::string> stop;  // strace's words that stop the package once
	std::function<void(const Scene&)> move;
	std::function<Folder(const Scene&)> own;  // the package's folder afterwards, the package aside
};

void PrintTo(const RaceCase& c, std::ostream* os)
{
	*os << c.name;
}

std::string Package(const std::string& entryName, const std::string& content)
{
	return ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf({{entryName, content}});
}

// How many times strace's log says the package stopped.
std::size_t StopsIn(const std::string& log)
{
	std::ifstream in(log);
	std::size_t stops = 0;
	for (std::string line; std::getline(in, line);)
		stops += line == "--- stopped by SIGSTOP ---" ? 1 : 0;
	return stops;
}

// The process that strace (pid) runs, or 0 before it has started it.
int TraceeOf(int pid)
{
	std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
	int child = 0;
	return children >> child ? child : 0;
}

// Runs command (a package, or selfpack) under strace in workDir; at its first stop the racer
// moves, and at every stop the program is let go on, until it ends. Once the racer has moved,
// watch (when given) looks on while the program runs. A stop is known from strace's log, as
// the program stands still for strace at every call it traces, too.
RunResult RunRace(const std::vector<std::string>& command, const fs::path& workDir,
	const std::vector<std::string>& stop, const std::function<void()>& move, const std::function<void()>& watch = {})
{
	TempDir logDir;
	const std::string log = logDir.File("strace.log");
	std::vector<std::string> argv = {kStrace, "-o", log};
	argv.insert(argv.end(), stop.begin(), stop.end());
	argv.insert(argv.end(), command.begin(), command.end());
	// LeakSanitizer, in the sanitizers' build, cannot work under a tracer.
	const auto noLeakCheck = [] { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); };
	return RunProgram(argv, workDir, noLeakCheck, [&](int pid) {
		std::size_t handled = 0;
		while (!HasEnded(pid))
		{
			std::size_t stops = StopsIn(log);
			int tracee = TraceeOf(pid);
			if (stops > handled && tracee != 0)
			{
				if (handled == 0)
					move();
				handled = stops;
				kill(tracee, SIGCONT);
			}
			if (handled > 0 && watch)
				watch();
			usleep(1000);
		}
	});
}

// Stops the package once, just after the first call of syscall.
std::vector<std::string> StopAfter(const std::string& syscall)
{
	return {"-e", "trace=" + syscall, "-e", "inject=" + syscall + ":signal=SIGSTOP:when=1"};
}

class StartRace : public testing::TestWithParam<RaceCase>
{
};

const char kNotInItsFolder[] = "the package is no longer in its folder under its name";

TEST_P(StartRace, ThePackageReadsOnlyItselfAndWritesOnlyBesideItself)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	const RaceCase& c = GetParam();
	TempDir dir;
	Scene scene{dir.Path(), dir.Path() / "shared", dir.Path() / "private"};
	fs::create_directory(scene.own);
	WriteFileBytes(scene.own / "pkg", Package("ours.txt", "ours"));
	WriteFileBytes(scene.own / "racer", Package("theirs.txt", "the racer's"));
	fs::permissions(scene.own / "pkg", fs::perms::owner_all);
	fs::permissions(scene.own / "racer", fs::perms::owner_all);
	fs::create_directory(scene.other);
	const std::string otherPackage = Package("private.txt", "another user's");
	WriteFileBytes(scene.other / "pkg", otherPackage);
	fs::permissions(scene.other / "pkg", fs::perms::owner_read | fs::perms::owner_write);

	RunResult result = RunRace({(scene.own / "pkg").string()}, scene.own, c.stop, [&] { c.move(scene); });

	EXPECT_EQ(DescribeDifferences({{"pkg", otherPackage}}, ListFolder(scene.other)), "") << "in the other folder";
	fs::path own = fs::is_symlink(scene.own) ? dir.Path() / "shared.away" : scene.own;
	Folder after = ListFolder(own);
	after.erase("pkg");
	// Where a build's runtime opens files of its own before the package starts (the
	// sanitizers'), the move may come before the package has read its path: then it finds
	// itself where it was moved and extracts there, which is as right.
	Folder expected = c.own(scene);
	if (result.exitCode == 0 && result.errors.empty())
		expected["ours.txt"] = "ours";
	else
	{
		EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
		ASSERT_EQ(result.errors.size(), 1u) << result.ErrorText();
		EXPECT_NE(result.errors[0].find(kNotInItsFolder), std::string::npos) << result.errors[0];
	}
	EXPECT_EQ(DescribeDifferences(expected, after), "");
}

std::vector<RaceCase> StartRaces()
{
	return {
		// Renamed over once the package has found its path, before it opens itself.
		{"PackageRenamedOver", StopAfter("openat"), [](const Scene& s) { fs::rename(s.own / "racer", s.own / "pkg"); },
			[](const Scene&) { return Folder{}; }},
		// Renamed over before the path is read, which then ends in " (deleted)": a link of
		// that name leads to another user's package.
		{"PackageRenamedOverAndALinkUnderItsDeletedName", StopAfter("readlink"),
			[](const Scene& s) {
				fs::rename(s.own / "racer", s.own / "pkg");
				fs::create_symlink(s.other / "pkg", s.own / "pkg (deleted)");
			},
			[](const Scene& s) {
				return Folder{{"pkg (deleted)", LinkTo((s.other / "pkg").string())}};
			}},
		// The folder moved away and a link to another folder put in its place, which holds a
		// package of the same name.
		{"FolderReplacedByALink", StopAfter("openat"),
			[](const Scene& s) {
				fs::rename(s.own, s.root / "shared.away");
				fs::create_directory_symlink(s.other, s.own);
			},
			[](const Scene&) {
				return Folder{{"racer", Package("theirs.txt", "the racer's")}};
			}},
	};
}

INSTANTIATE_TEST_SUITE_P(Races, StartRace, testing::ValuesIn(StartRaces()),
	[](const testing::TestParamInfo<RaceCase>& c) { return std::string(c.param.name); });

// The staging file's name taken over once the copy is done, before the extraction reads it:
// the package reads on through the file it holds, and leaves the other file alone.
struct StagingCase
{
	const char* name;
	std::function<void(const fs::path& folder)> move;
	std::string left;  // what the racer's temp.tmp holds afterwards, or kNothing
};

void PrintTo(const StagingCase& c, std::ostream* os)
{
	*os << c.name;
}

class StagingRace : public testing::TestWithParam<StagingCase>
{
};

const char kFifo[] = "(a FIFO)";
const char kNothing[] = "(nothing)";

TEST_P(StagingRace, ThePackageReadsTheFileItHoldsAndLeavesTheOtherAlone)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	const StagingCase& c = GetParam();
	TempDir dir;
	const fs::path folder = fs::canonical(dir.Path());
	const fs::path staging = folder / "temp.tmp";
	WriteFileBytes(folder / "pkg", Package("ours.txt", "ours"));
	fs::permissions(folder / "pkg", fs::perms::owner_all);
	// The first call that meets the staging file once it is written: the old way's close,
	// the held file's return to its start.
	const std::vector<std::string> stop = {
		"-P", staging.string(), "-e", "trace=close,lseek", "-e", "inject=close,lseek:signal=SIGSTOP:when=1"};
	bool fifoOpened = false;
	RunResult result = RunRace(
		{(folder / "pkg").string()}, folder, stop, [&] { c.move(folder); },
		[&] {
			// A reader of the FIFO would wait for ever; a writer that comes and goes ends its wait.
			int fd = fs::is_fifo(fs::symlink_status(staging)) ? open(staging.c_str(), O_WRONLY | O_NONBLOCK) : -1;
			if (fd >= 0)
			{
				fifoOpened = true;
				close(fd);
			}
		});

	EXPECT_FALSE(fifoOpened) << "the package opened what was put under the staging file's name";
	Folder after;
	if (fs::is_fifo(fs::symlink_status(staging)))
	{
		fs::remove(staging);
		after[STAGING_NAME] = kFifo;
	}
	Folder listed = ListFolder(folder);
	after.insert(listed.begin(), listed.end());
	after.erase("pkg");
	Folder expected = {{"ours.txt", "ours"}};
	if (c.left != kNothing)
		expected[STAGING_NAME] = c.left;
	EXPECT_EQ(DescribeDifferences(expected, after), "");
	if (c.left == kNothing)
	{
		// Removed by another and nothing put back: the staging file is gone, as it was to be.
		EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
		EXPECT_EQ(result.ErrorText(), "");
		return;
	}
	EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
	ASSERT_EQ(result.errors.size(), 1u) << result.ErrorText();
	EXPECT_NE(result.errors[0].find("another file was put under the staging file's name"), std::string::npos)
		<< result.errors[0];
}

const std::string kRacerPayload = payload::PayloadOf({{"theirs.txt", "the racer's"}});

INSTANTIATE_TEST_SUITE_P(Races, StagingRace,
	testing::Values(
		// A new file, which may well get the number of the one removed.
		StagingCase{"RemovedAndWrittenAgain",
			[](const fs::path& folder) {
				fs::remove(folder / "temp.tmp");
				WriteFileBytes(folder / "temp.tmp", kRacerPayload);
			},
			kRacerPayload},
		StagingCase{
			"RemovedAndNothingPutBack", [](const fs::path& folder) { fs::remove(folder / "temp.tmp"); }, kNothing},
		StagingCase{"FifoPutInItsPlace",
			[](const fs::path& folder) {
				fs::remove(folder / "temp.tmp");
				mkfifo((folder / "temp.tmp").c_str(), 0600);
			},
			kFifo}),
	[](const testing::TestParamInfo<StagingCase>& c) { return std::string(c.param.name); });

// A file of the package's swapped for another's while the package stands still: the temporary
// file of an entry that replaces an old file, just before it is put in place (it has a name
// only from then on, where the volume makes files without one); a new file whose
// close failed, before it is removed. The package renames nothing of theirs as its own unseen,
// and removes nothing of theirs.
struct CommitCase
{
	const char* name;
	const char* entry;    // the package's one entry, which holds "ours"
	Folder before;        // beside the package; "racer" is the file swapped in
	const char* call;     // the call at which the package stands still, its first one
	const char* on;       // of this file in the package's folder; none: of any
	const char* error;    // what that call gives, if not success
	const char* errorAt;  // the call that gives the error, when not the one stood still at
	const char* swapped;  // racer is renamed over the name that begins so
	Folder after;         // the folder afterwards, the package aside ("~sp" for the temporary's name)
	const char* problem;  // on the one line
	int when = 1;         // the how-manieth call of those is the one stood still at
};

void PrintTo(const CommitCase& c, std::ostream* os)
{
	*os << c.name;
}

class CommitRace : public testing::TestWithParam<CommitCase>
{
};

// The sanitized build links the stub dynamically: an error given to every close of any file
// reaches the loader's closes, before the package runs.
#if defined(__SANITIZE_ADDRESS__)
const bool kStubLoadsLibraries = true;
#else
const bool kStubLoadsLibraries = false;
#endif

TEST_P(CommitRace, ThePackageTellsAndRemovesNothingOfTheirs)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	const CommitCase& c = GetParam();
	if (kStubLoadsLibraries && c.errorAt != nullptr && c.on == nullptr && std::string(c.errorAt) == "close")
		GTEST_SKIP() << "the error would reach the loader's closes of the stub's libraries";
	TempDir dir;
	const fs::path folder = fs::canonical(dir.Path());
	WriteFileBytes(folder / "pkg", Package(c.entry, "ours"));
	fs::permissions(folder / "pkg", fs::perms::owner_all);
	MakeFolder(folder, c.before);
	std::string inject = std::string("inject=") + c.call + ":signal=SIGSTOP:when=" + std::to_string(c.when);
	if (c.error != nullptr && c.errorAt == nullptr)
		inject += std::string(":error=") + c.error;
	std::vector<std::string> stop = {"-e", std::string("trace=") + c.call, "-e", inject};
	if (c.errorAt != nullptr)
		stop.insert(stop.end(),
			{"-e", std::string("trace=") + c.call + "," + c.errorAt, "-e",
				std::string("inject=") + c.errorAt + ":error=" + c.error});
	if (c.on != nullptr)
		stop.insert(stop.end(), {"-P", (folder / c.on).string()});

	RunResult result = RunRace({(folder / "pkg").string()}, folder, stop, [&] {
		for (const auto& file : fs::directory_iterator(folder))
			if (file.path().filename().string().rfind(c.swapped, 0) == 0)
				fs::rename(folder / "racer", file.path());
	});

	Folder after;
	for (const auto& [name, content] : ListFolder(folder))
		if (name != "pkg")
			after[name.rfind("~sp", 0) == 0 ? "~sp" : name] = content;
	EXPECT_EQ(DescribeDifferences(c.after, after), "");
	EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
	ASSERT_EQ(result.errors.size(), 1u) << result.ErrorText();
	EXPECT_NE(result.errors[0].find(c.problem), std::string::npos) << result.errors[0];
}

const Folder kOldAndRacer = {{"old.txt", "the old content"}, {"racer", "the racer's"}};

INSTANTIATE_TEST_SUITE_P(Races, CommitRace,
	testing::Values(
		// Renamed into place, and told: the name is not the file the package wrote. The first
		// link, to the entry's own name, finds it taken; the second gives the temporary name.
		CommitCase{"SwappedAndRenamed", "old.txt", kOldAndRacer, "linkat", nullptr, nullptr, nullptr, "~sp",
			{{"old.txt", "the racer's"}}, "another file was put under its temporary file's name", 2},
		// Not renamed, as the rename failed; the file under the temporary name is theirs.
		CommitCase{"SwappedAndDiscarded", "old.txt", kOldAndRacer, "linkat", nullptr, "EIO", "renameat", "~sp",
			{{"old.txt", "the old content"}, {"~sp", "the racer's"}}, "'old.txt': cannot write", 2},
		// The close tells the write-back's error (NFS, quotas): the new file goes, by its name,
		// which is theirs since the link that gave it.
		CommitCase{"NewFileSwappedAfterItsCloseFailed", "new.txt", {{"racer", "the racer's"}}, "linkat", nullptr, "EIO",
			"close", "new.txt", {{"new.txt", "the racer's"}}, "'new.txt': cannot write"}),
	[](const testing::TestParamInfo<CommitCase>& c) { return std::string(c.param.name); });

// A file that another makes after the one listing of the folder (once a name was found taken),
// under the name of an entry still to come: the folder is listed again before the file system
// is blamed for a name it does not list, and the file is replaced as any other. On a volume
// that may fold names (FUSE's), as where names are apart no folder is listed for them.
TEST(ListingRace, AFileMadeAfterTheListingIsReplacedAsAnyOther)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	if (!fs::exists("/dev/fuse"))
		GTEST_SKIP() << "no FUSE";
	TempDir dir;
	MountedVolume volume(dir.Path(), kMountNtfs, kUnmountFuse);
	if (!volume.Mounted())
		GTEST_SKIP() << "no NTFS volume (ntfs-3g, FUSE): " << volume.Why();
	const fs::path& folder = volume.Path();
	const payload::Entries entries = {{"a.txt", "ours"}, {"b.txt", "ours too"}};
	WriteFileBytes(folder / "pkg", ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf(entries));
	fs::permissions(folder / "pkg", fs::perms::owner_all);
	WriteFileBytes(folder / "a.txt", "old");
	RunResult result = RunRace({(folder / "pkg").string()}, folder, StopAfter("getdents64"),
		[&] { WriteFileBytes(folder / "b.txt", "theirs"); });
	EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
	EXPECT_EQ(result.ErrorText(), "");
	Folder after = ListFolder(folder);
	after.erase("pkg");
	EXPECT_EQ(DescribeDifferences({{"a.txt", "ours"}, {"b.txt", "ours too"}}, after), "");
}

// selfpack extract digests the payload, then reads the entries again to write them: a byte of
// b.bin changed in between (while a.txt is being written) is caught by b.bin's own digest, and
// b.bin is not written.
TEST(ExtractRace, AnEntryChangedAfterThePayloadWasDigestedIsNotWritten)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	TempDir dir;
	const payload::Entries entries = {{"a.txt", "alpha"}, {"b.bin", std::string(8000, 'b')}, {"c.txt", "gamma"}};
	std::string bytes = payload::PayloadOf(entries);
	payload::AppendTerminator(bytes);
	const std::string stub = ReadFileBytes(StubPath(Platform::Linux));
	WriteFileBytes(
		dir.Path() / "pack", payload::StatedPackage(stub, bytes, payload::IntegrityRecordOf(bytes, entries)));
	// Far enough behind a.txt that the read which brought a.txt did not bring it.
	const std::size_t lastOfB = stub.size() +
		bytes.find("\x05"
				   "c.txt") -
		1;
	const fs::path out = dir.Path() / "out";
	fs::create_directory(out);
	const std::vector<std::string> stop = {
		"-P", out.string(), "-e", "trace=openat", "-e", "inject=openat:signal=SIGSTOP:when=1"};
	RunResult result = RunRace({SELFPACK_TOOL, "extract", "-C", "out", "pack"}, dir.Path(), stop, [&] {
		std::fstream package(dir.Path() / "pack", std::ios::in | std::ios::out | std::ios::binary);
		package.seekp(static_cast<std::streamoff>(lastOfB));
		package.put('B');
	});
	EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
	EXPECT_NE(result.ErrorText().find("'b.bin': damaged, not written"), std::string::npos) << result.ErrorText();
	EXPECT_EQ(DescribeDifferences({{"a.txt", "alpha"}, {"c.txt", "gamma"}}, ListFolder(out)), "");
}

// selfpack extract matches each entry against the digests it read with the record, whose own
// digest it checked: b.bin and its digest in the record rewritten in between (while a.txt is
// being written), as one who means it would, still leave b.bin unwritten.
TEST(ExtractRace, AnEntryAndItsDigestChangedAfterTheRecordWasReadAreNotWritten)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	TempDir dir;
	const payload::Entries entries = {{"a.txt", "alpha"}, {"b.bin", std::string(8000, 'b')}, {"c.txt", "gamma"}};
	payload::Entries changed = entries;
	changed[1].second.back() = 'B';
	std::string bytes = payload::PayloadOf(entries);
	payload::AppendTerminator(bytes);
	std::string changedBytes = payload::PayloadOf(changed);
	payload::AppendTerminator(changedBytes);
	const std::string stub = ReadFileBytes(StubPath(Platform::Linux));
	const std::string package = payload::StatedPackage(stub, bytes, payload::IntegrityRecordOf(bytes, entries));
	const std::string rewritten =
		payload::StatedPackage(stub, changedBytes, payload::IntegrityRecordOf(changedBytes, changed));
	WriteFileBytes(dir.Path() / "pack", package);
	// The content's byte and b.bin's digest, the second of the record's entry digests.
	const std::size_t lastOfB = stub.size() +
		bytes.find("\x05"
				   "c.txt") -
		1;
	const std::size_t digestOfB = stub.size() + bytes.size() + 2 * DIGEST_SIZE;
	ASSERT_NE(package.compare(digestOfB, DIGEST_SIZE, rewritten, digestOfB, DIGEST_SIZE), 0);
	const fs::path out = dir.Path() / "out";
	fs::create_directory(out);
	const std::vector<std::string> stop = {
		"-P", out.string(), "-e", "trace=openat", "-e", "inject=openat:signal=SIGSTOP:when=1"};
	RunResult result = RunRace({SELFPACK_TOOL, "extract", "-C", "out", "pack"}, dir.Path(), stop, [&] {
		std::fstream file(dir.Path() / "pack", std::ios::in | std::ios::out | std::ios::binary);
		for (std::size_t at : {lastOfB, digestOfB})
		{
			file.seekp(static_cast<std::streamoff>(at));
			file.write(rewritten.data() + at, at == lastOfB ? 1 : DIGEST_SIZE);
		}
	});
	EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
	EXPECT_NE(result.ErrorText().find("'b.bin': damaged, not written"), std::string::npos) << result.ErrorText();
	EXPECT_FALSE(fs::exists(out / "b.bin"));
}

// The temporary file of a package rebuilt is never readable by anyone the old package keeps
// out: at every system call of the run, from the file's making on, its mode grants no more
// than the old package's. Its group is given before the mode, which a change of group may
// clear. So where the volume makes files without a name, and where it makes none (the file
// then has a name from its making on).
TEST(PrivatePackage, IsNeverReadableByOthersWhileRebuilt)
{
	for (const bool unnamed : {true, false})
		for (mode_t mode : {0600, 0640})
		{
			SCOPED_TRACE(std::to_string(mode) + (unnamed ? "" : ", no unnamed files"));
			TempDir dir;
			WriteFileBytes(dir.Path() / "a.txt", "a");
			WriteFileBytes(dir.Path() / "pack", "an old package");
			ASSERT_EQ(chmod((dir.Path() / "pack").c_str(), mode), 0);
			mode_t granted = 0;  // every bit a temporary file had
			bool seen = false;
			RunResult result = RunProgram(
				{SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack", "a.txt"}, dir.Path(),
				[unnamed] {
					umask(022);
					// LeakSanitizer, in the sanitizers' build, cannot work under a tracer to the end.
					setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
					if (!unnamed)
						RefuseUnnamedFiles();
					AllowHolding();
				},
				[&](int pid) {
					HeldProgram program(pid);
					program.HoldWhen([&] {
						std::error_code error;
						for (const fs::directory_entry& entry : fs::directory_iterator(dir.Path(), error))
						{
							struct stat state = {};
							if (entry.path().filename().string().compare(0, 3, "~sp") == 0 &&
								lstat(entry.path().c_str(), &state) == 0)
							{
								granted |= state.st_mode & 07777;
								seen = true;
							}
						}
						return false;
					});
				});
			EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
			EXPECT_TRUE(seen);
			EXPECT_EQ(granted & ~mode, 0u) << std::oct << granted;
			struct stat made = {};
			ASSERT_EQ(stat((dir.Path() / "pack").c_str(), &made), 0);
			EXPECT_EQ(made.st_mode & 07777, mode);
		}
}

// A file made under the output's name while the package was written, where there was none
// (-o names a new file), is not replaced: the line says so, and nothing of the run is left.
TEST(NewOutput, MadeWhileThePackageWasWrittenIsKept)
{
	TempDir dir;
	WriteFileBytes(dir.Path() / "a.txt", "a");
	RunResult result = RunProgram(
		{SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack", "a.txt"}, dir.Path(), AllowHolding, [&](int pid) {
			HeldProgram program(pid);
			if (program.HoldWhen([&] { return HasGrownFileOf(pid, dir.Path(), "", 1); }))
				WriteFileBytes(dir.Path() / "pack", "another's");
		});
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_EQ(result.errors,
		std::vector<std::string>{"selfpack: pack: not replaced: it was made while the package was written"});
	EXPECT_EQ(ReadFileBytes(dir.Path() / "pack"), "another's");
	EXPECT_EQ(ListFolder(dir.Path()), (Folder{{"a.txt", "a"}, {"pack", "another's"}}));
}

// A package rebuilt, its new file swapped for another's under the temporary name the link
// gives it, just before its rename: renamed into place, the swap is told; where the rename
// fails, nothing of theirs is removed.
TEST(RebuiltPackage, SwappedBeforeItsRenameIsToldAndNotRemoved)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	const struct
	{
		const char* name;
		std::vector<std::string> stop;
		Folder after;  // the inputs aside ("~sp" for the temporary's name)
		std::string problem;
	} cases[] = {
		{"renamed", StopAfter("linkat"), {{"pack", "the racer's"}},
			"selfpack: pack: not written: another file was put under its temporary file's name"},
		{"not renamed",
			{"-e", "trace=linkat,renameat", "-e", "inject=linkat:signal=SIGSTOP:when=1", "-e",
				"inject=renameat:error=EIO"},
			{{"pack", "an old package"}, {"~sp", "the racer's"}}, "selfpack: pack: cannot write: Input/output error"},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		TempDir dir;
		const fs::path folder = fs::canonical(dir.Path());
		MakeFolder(folder, {{"a.txt", "a"}, {"pack", "an old package"}, {"racer", "the racer's"}});
		RunResult result =
			RunRace({SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack", "a.txt"}, folder, c.stop, [&] {
				for (const auto& file : fs::directory_iterator(folder))
					if (file.path().filename().string().rfind("~sp", 0) == 0)
						fs::rename(folder / "racer", file.path());
			});
		Folder after;
		for (const auto& [name, content] : ListFolder(folder))
			if (name != "a.txt")
				after[name.rfind("~sp", 0) == 0 ? "~sp" : name] = content;
		EXPECT_EQ(DescribeDifferences(c.after, after), "");
		EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
		EXPECT_EQ(result.errors, std::vector<std::string>{c.problem});
	}
}

// create holds a tree's folders only down one path at a time, and opens a folder again where
// a file in it is opened again (past the descriptors it may hold, under a low limit) once the
// path has left it: a folder swapped for another of the same names after the listing is told,
// and nothing is packed.
TEST(CreateRace, AFolderSwappedAfterTheListingRefusesThePackage)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	TempDir dir;
	const fs::path folder = fs::canonical(dir.Path());
	Folder tree = {{"sub", DIRECTORY}, {"zz", DIRECTORY}, {"zz/last", "listed"}};
	for (int i = 0; i < 200; ++i)
		tree["sub/f" + std::to_string(i)] = "listed";
	MakeFolder(folder / "in", tree);
	// The first seek is in the stub, read after every input was listed and measured, which
	// left the path in zz (a sanitizer's runtime writes before main, never seeks).
	RunResult result = RunRace({"/bin/sh", "-c", "ulimit -n 100 && exec \"$0\" \"$@\"", SELFPACK_TOOL, "create",
								   "--target", "linux", "-o", "pack", "in"},
		folder, StopAfter("lseek"), [&] {
			fs::rename(folder / "in" / "sub", folder / "in" / "old");
			Folder other;
			for (int i = 0; i < 200; ++i)
				other["f" + std::to_string(i)] = "theirs";
			MakeFolder(folder / "in" / "sub", other);
		});
	EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
	EXPECT_EQ(result.errors,
		std::vector<std::string>{"selfpack: in/sub: changed while being packed (another folder is in its place)"});
	std::vector<std::string> left;
	for (const auto& file : fs::directory_iterator(folder))
		left.push_back(file.path().filename().string());
	EXPECT_EQ(left, std::vector<std::string>{"in"});
}

}  // namespace
