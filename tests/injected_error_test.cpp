// Errors of the system that a healthy machine seldom gives, made at will: the Linux package and
// the producer run under strace, which makes one chosen system call fail (a close that reports
// the write-back's EIO, as NFS and quotas do; a sync that fails; a full disk at a temporary
// file's creation). Each must end in one line and exit 1, with every file that was there
// before left as it was and nothing of the attempt left. Skipped where strace is missing
// (scripts/setup.sh installs it).
#include "support/folder.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kStrace[] = "/usr/bin/strace";
const char kPackage[] = "pkg";

// Runs argv in dir under strace with the options given, and returns what the program did;
// strace's lines into *log, when given.
RunResult RunTraced(const std::vector<std::string>& options, const std::vector<std::string>& argv, const fs::path& dir,
	std::vector<std::string>* log = nullptr)
{
	TempDir logDir;
	std::vector<std::string> traced = {kStrace, "-o", logDir.File("strace.log")};
	traced.insert(traced.end(), options.begin(), options.end());
	traced.insert(traced.end(), argv.begin(), argv.end());
	// LeakSanitizer, in the sanitizers' build, cannot work under a tracer.
	RunResult result = RunProgram(traced, dir, [] { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); });
	std::ifstream in(logDir.File("strace.log"));
	for (std::string line; log != nullptr && std::getline(in, line);)
		log->push_back(line);
	return result;
}

// The number of the call (1 for the first) of syscall that names a file starting with prefix
// (by its name, or by a descriptor of it), or that passes prefix as a flag, as a run of argv in
// dir makes it; 0 when it makes none.
int CallNaming(
	const std::string& syscall, const std::string& prefix, const std::vector<std::string>& argv, const fs::path& dir)
{
	TempDir logDir;
	const std::string log = logDir.File("strace.log");
	std::vector<std::string> traced = {kStrace, "-o", log, "-y", "-e", "trace=" + syscall};
	traced.insert(traced.end(), argv.begin(), argv.end());
	RunProgram(traced, dir, [] { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); });
	std::ifstream in(log);
	int n = 0;
	for (std::string line; std::getline(in, line);)
	{
		if (line.compare(0, syscall.size() + 1, syscall + "(") != 0)
			continue;
		++n;
		if (line.find("\"" + prefix) != std::string::npos || line.find("/" + prefix) != std::string::npos ||
			line.find("|" + prefix) != std::string::npos)
			return n;
	}
	return 0;
}

struct InjectedCase
{
	const char* name;
	Folder before;           // in the package's folder, the package aside
	const char* entry;       // the package's one entry, which holds "new"
	std::string syscall;     // the call that fails
	const char* error;       // as strace names it
	const char* namePrefix;  // the call that fails is the first that names a file so; none: every one
	const char* problem;     // on the one line; none: the run succeeds and writes the entry
	bool always = false;     // every call of syscall that names namePrefix, a whole name, fails
};

void PrintTo(const InjectedCase& c, std::ostream* os)
{
	*os << c.name;
}

class InjectedError : public testing::TestWithParam<InjectedCase>
{
};

TEST_P(InjectedError, EndsInOneLineAndLeavesWhatWasThere)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	const InjectedCase& c = GetParam();
	TempDir dir;
	MakeFolder(dir.Path(), c.before);
	WriteFileBytes(
		dir.Path() / kPackage, ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf({{c.entry, "new"}}));
	fs::permissions(dir.Path() / kPackage, fs::perms::owner_all);
	const std::vector<std::string> argv = {(dir.Path() / kPackage).string()};
	std::string when;
	std::vector<std::string> only;
	if (c.always)
		only = {"-P", c.namePrefix};  // as the package names it, relative to its folder
	else if (c.namePrefix != nullptr)
	{
		// A run that succeeds tells which call that is; then the folder is as before again.
		const int n = CallNaming(c.syscall, c.namePrefix, argv, dir.Path());
		ASSERT_GT(n, 0) << "no " << c.syscall << " names " << c.namePrefix;
		when = ":when=" + std::to_string(n);
		for (const auto& file : fs::directory_iterator(dir.Path()))
			if (file.path().filename() != kPackage)
				fs::remove_all(file.path());
		MakeFolder(dir.Path(), c.before);
	}

	std::vector<std::string> options = {
		"-e", "trace=" + c.syscall, "-e", "inject=" + c.syscall + ":error=" + c.error + when};
	options.insert(options.begin(), only.begin(), only.end());
	RunResult result = RunTraced(options, argv, dir.Path());

	Folder after = ListFolder(dir.Path());
	after.erase(kPackage);
	Folder expected = c.before;
	if (c.problem == nullptr)
	{
		EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
		expected[c.entry] = "new";
	}
	else
	{
		EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
		ASSERT_EQ(result.errors.size(), 1u) << result.ErrorText();
		EXPECT_NE(result.errors[0].find(c.problem), std::string::npos) << result.errors[0];
	}
	EXPECT_EQ(DescribeDifferences(expected, after), "");
}

const Folder kOld = {{"old.txt", "the old content"}};

INSTANTIATE_TEST_SUITE_P(Stub, InjectedError,
	testing::Values(
		// The write-back's error, told only at the close of a new file (linked to its name once
		// complete, its descriptor names "#" and its number, as of a file without a name).
		InjectedCase{"CloseOfANewFile", {}, "new.txt", "close", "EIO", "#", "'new.txt': cannot write"},
		// Likewise at the close of a file that replaces another, which is told before its rename
		// (and before it gets a name).
		InjectedCase{"CloseOfAReplacement", kOld, "old.txt", "close", "EIO", "#", "'old.txt': cannot write"},
		// Files that replace others are synced before their renames, each by itself, and a
		// failure loses nothing; the write-back started before is only a hint.
		InjectedCase{"SyncOfAReplacement", kOld, "old.txt", "fdatasync", "EIO", nullptr, "'old.txt': cannot write"},
		InjectedCase{"WriteBackStartOfAReplacement", kOld, "old.txt", "sync_file_range", "EIO", nullptr, nullptr},
		// A new name loses nothing older: it is not waited for.
		InjectedCase{"NoSyncOfANewName", {}, "new.txt", "fsync,fdatasync,syncfs", "EIO", nullptr, nullptr},
		// The temporary file beside the old one cannot be made: the old one stays.
		InjectedCase{
			"FullDiskAtTheTemporaryFile", kOld, "old.txt", "openat", "ENOSPC", "O_TMPFILE", "'old.txt': cannot write"},
		// Nor where the volume makes no file without a name, and a named one is made instead.
		InjectedCase{"UnnamedFilesRefused", kOld, "old.txt", "openat", "EOPNOTSUPP", "O_TMPFILE", nullptr},
		// A kernel before 6.10 refuses the link of the descriptor itself to a process without
		// privilege: the link through /proc gives the name.
		InjectedCase{"LinkOfTheDescriptorRefused", {}, "new.txt", "linkat", "ENOENT", "new.txt", nullptr},
		// A folder made but not entered (out of descriptors): the run leaves no empty folder.
		InjectedCase{"FolderMadeButNotEntered", {}, "sub/new.txt", "openat", "EMFILE", "sub",
			"cannot make or enter the folder 'sub'"},
		// A file system that calls a free name taken (ntfs-3g on a full volume), once: the name
		// is asked again after a second look into the folder, and written. Here the name is
		// given at the link of the complete file.
		InjectedCase{"TakenOnceThoughFree", {}, "new.txt", "linkat", "EEXIST", "new.txt", nullptr},
		// Every time: the line says what the file system did, never a folder's fault.
		InjectedCase{"TakenEveryTimeThoughFree", {}, "new.txt", "linkat", "EEXIST", "new.txt",
			"'new.txt': not written: the file system says the name is taken, but finds no file under it", true}),
	[](const testing::TestParamInfo<InjectedCase>& c) { return std::string(c.param.name); });

// What the run did not make is not its to remove: once the temporary file beside an old one
// cannot be made, the run looks no more at the old one's name, which may be anyone's by then.
TEST(InjectedErrorAtACreate, TheNameIsNotLookedAtAgain)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	TempDir dir;
	MakeFolder(dir.Path(), kOld);
	WriteFileBytes(
		dir.Path() / kPackage, ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf({{"old.txt", "new"}}));
	fs::permissions(dir.Path() / kPackage, fs::perms::owner_all);
	const std::vector<std::string> argv = {(dir.Path() / kPackage).string()};
	const int n = CallNaming("openat", "O_TMPFILE", argv, dir.Path());
	ASSERT_GT(n, 0) << "no temporary file";
	for (const auto& file : fs::directory_iterator(dir.Path()))
		if (file.path().filename() != kPackage)
			fs::remove(file.path());
	MakeFolder(dir.Path(), kOld);

	std::vector<std::string> log;
	RunResult result =
		RunTraced({"-y", "-e", "trace=%file", "-e", "inject=openat:error=ENOSPC:when=" + std::to_string(n)}, argv,
			dir.Path(), &log);

	EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
	auto failed = std::find_if(
		log.begin(), log.end(), [](const std::string& line) { return line.find("(INJECTED)") != std::string::npos; });
	ASSERT_NE(failed, log.end());
	for (auto line = failed; line != log.end(); ++line)
		EXPECT_EQ(line->find("old.txt"), std::string::npos) << *line;
	Folder after = ListFolder(dir.Path());
	after.erase(kPackage);
	EXPECT_EQ(DescribeDifferences(kOld, after), "");
}

// Files that replace others are synced together, their syncs asked of the system at once
// and waited for at once. A failure of the wait, or of the file-by-file syncs that stand in
// where the asking fails, leaves every old file; asking that fails alone changes nothing, and
// so does a wait cut short by a signal that asks for no stop (one that a debugger or a job
// control shell sends, or a test harness's timer).
TEST(InjectedErrorInTheBatch, ASyncFailureLeavesEveryOldFile)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	const struct
	{
		const char* syscalls;
		const char* error;
		bool fails;
		const char* when = "";
	} cases[] = {
		{"io_getevents", "EIO", true},
		{"io_getevents", "EINTR", false, ":when=1"},
		{"io_setup,fdatasync", "EIO", true},
		{"io_submit,fdatasync", "EIO", true},
		{"io_submit", "EINVAL", false},
		{"io_setup", "EAGAIN", false},
	};
	const Folder before = {{"a.txt", "the old a"}, {"b.txt", "the old b"}};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.syscalls);
		TempDir dir;
		MakeFolder(dir.Path(), before);
		WriteFileBytes(dir.Path() / kPackage,
			ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf({{"a.txt", "new"}, {"b.txt", "new"}}));
		fs::permissions(dir.Path() / kPackage, fs::perms::owner_all);
		const std::string syscalls = c.syscalls;
		RunResult result =
			RunTraced({"-e", "trace=" + syscalls, "-e", "inject=" + syscalls + ":error=" + c.error + c.when},
				{(dir.Path() / kPackage).string()}, dir.Path());
		Folder after = ListFolder(dir.Path());
		after.erase(kPackage);
		if (!c.fails)
		{
			EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
			EXPECT_EQ(DescribeDifferences({{"a.txt", "new"}, {"b.txt", "new"}}, after), "");
			continue;
		}
		EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
		ASSERT_EQ(result.errors.size(), 2u) << result.ErrorText();
		EXPECT_NE(result.errors[0].find("'a.txt': cannot write"), std::string::npos) << result.errors[0];
		EXPECT_NE(result.errors[1].find("'b.txt': cannot write"), std::string::npos) << result.errors[1];
		EXPECT_EQ(DescribeDifferences(before, after), "");
	}
}

// create -o over an old package: the new one is synced before the rename, and a failure of
// the sync leaves the old one.
TEST(InjectedErrorInCreate, SyncFailureLeavesTheOldPackage)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	TempDir dir;
	const Folder before = {{"in.txt", "input"}, {"out", "the old package"}};
	MakeFolder(dir.Path(), before);

	RunResult result = RunTraced({"-e", "trace=fdatasync", "-e", "inject=fdatasync:error=EIO"},
		{SELFPACK_TOOL, "create", "--target", "linux", "-o", "out", "in.txt"}, dir.Path());

	EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
	ASSERT_EQ(result.errors.size(), 1u) << result.ErrorText();
	EXPECT_NE(result.errors[0].find("out: cannot write"), std::string::npos) << result.errors[0];
	EXPECT_EQ(DescribeDifferences(before, ListFolder(dir.Path())), "");
}

// create -o over an old package whose mode or group the new one cannot take: the line tells
// that step's failure, and the old package stays.
TEST(InjectedErrorInCreate, TakingTheOldModeFailsWithItsOwnReason)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	for (const char* syscall : {"fchmod", "fchown"})
	{
		SCOPED_TRACE(syscall);
		TempDir dir;
		const Folder before = {{"in.txt", "input"}, {"out", "the old package"}};
		MakeFolder(dir.Path(), before);

		RunResult result =
			RunTraced({"-e", std::string("trace=") + syscall, "-e", std::string("inject=") + syscall + ":error=EIO"},
				{SELFPACK_TOOL, "create", "--target", "linux", "-o", "out", "in.txt"}, dir.Path());

		EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
		ASSERT_EQ(result.errors.size(), 1u) << result.ErrorText();
		EXPECT_NE(
			result.errors[0].find(
				"out: cannot replace it: the new file cannot take the old one's mode and group: Input/output error"),
			std::string::npos)
			<< result.errors[0];
		EXPECT_EQ(DescribeDifferences(before, ListFolder(dir.Path())), "");
	}
}

}  // namespace
