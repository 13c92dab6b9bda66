// Interrupts: a create, an extract and a running package, each stopped by a signal while it
// writes a large file, leave nothing half-made behind, keep what was complete and end by the
// signal, however many signals come. A signal ignored at the start stays ignored, and a closed
// pipe is an error, never the end of the run.
//
// The moment is chosen, not raced: the test holds the program still at the very system call
// by which the file being made has grown, far from its end, and the signal goes while it is
// held.
#include "support/folder.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::uintmax_t kGrown = 8 * 1024 * 1024;  // several pieces in, far from the end
const char kUnnamed[] = "";                     // the prefix that stands for a file without a name

std::set<std::string> Names(const fs::path& directory)
{
	std::set<std::string> names;
	for (const fs::directory_entry& entry : fs::directory_iterator(directory))
		names.insert(entry.path().filename().string());
	return names;
}

// Whether the signal waits to be taken by the process.
bool IsPending(int pid, int signal)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	bool pending = false;
	for (std::string line; std::getline(status, line);)
		if (line.compare(0, 7, "SigPnd:") == 0 || line.compare(0, 7, "ShdPnd:") == 0)
			pending = pending || ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
	return pending;
}

// Runs argv in workDir and sends it the signal once a file named prefix... in watched has
// grown (kUnnamed: a file made there without a name); sent is false when the program ended
// first. With again, the signal goes a second time once the program has taken the first.
// prepare is called in the child before it starts.
RunResult RunAndInterrupt(const std::vector<std::string>& argv, const fs::path& workDir, const fs::path& watched,
	const std::string& prefix, int signal, bool& sent, bool again = false, const std::function<void()>& prepare = {})
{
	sent = false;
	auto start = [&prepare] {
		if (prepare)
			prepare();
		AllowHolding();
	};
	return RunProgram(argv, workDir, start, [&](int pid) {
		HeldProgram program(pid);
		sent = program.HoldWhen([&] { return HasGrownFileOf(pid, watched, prefix, kGrown); }) && kill(pid, signal) == 0;
		if (sent && again)
			sent = program.HoldWhen([&] { return !IsPending(pid, signal); }) && kill(pid, signal) == 0;
	});
}

fs::path MakePackage(const TempDir& dir)
{
	MakeLargeInputs(dir.Path() / "in");
	RunResult made = RunProgram({SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack", "in"}, dir.Path());
	EXPECT_EQ(made.exitCode, 0) << made.ErrorText();
	return dir.Path() / "pack";
}

// A copy of the package built, ready to run, in folder, which is made.
fs::path CopyToRun(const fs::path& built, const fs::path& folder)
{
	fs::create_directory(folder);
	fs::copy_file(built, folder / "pack");
	fs::permissions(folder / "pack", fs::perms::owner_all);
	return folder / "pack";
}

TEST(Interrupt, CreateRemovesItsTemporaryPackage)
{
	TempDir dir;
	MakeLargeInputs(dir.Path() / "in");
	bool sent;
	RunResult result = RunAndInterrupt({SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack", "in"}, dir.Path(),
		dir.Path(), kUnnamed, SIGINT, sent);
	ASSERT_TRUE(sent);
	EXPECT_EQ(result.exitCode, 128 + SIGINT);
	EXPECT_EQ(result.ErrorText(), "");
	EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"in"}));
}

// A create killed (SIGKILL, which nothing can catch) at a rename of its package: a rebuilt one
// has a temporary name then, under which a later create leaves it out; a new one, without a
// name while written, is linked to its own and renamed nowhere, so that nothing of it is ever
// left.
TEST(KilledCreate, LeavesOnlyWhatCreateLeavesOut)
{
	if (!fs::exists("/usr/bin/strace"))
		GTEST_SKIP() << "no strace";
	const struct
	{
		const char* name;
		Folder before;  // in "in"
		int exitCode;
		std::set<std::string> left;  // "~sp" for the temporary's name
	} cases[] = {
		{"new", {{"a.txt", "a"}}, 0, {"a.txt", "pack"}},
		{"rebuilt", {{"a.txt", "a"}, {"pack", "an old package"}}, 128 + SIGKILL, {"a.txt", "pack", "~sp"}},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		TempDir dir;
		MakeFolder(dir.Path() / "in", c.before);
		RunResult killed = RunProgram({"/usr/bin/strace", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
										  "-e", "inject=rename,renameat,renameat2:signal=SIGKILL", SELFPACK_TOOL,
										  "create", "--target", "linux", "-o", "in/pack", "in/a.txt"},
			dir.Path(),
			// LeakSanitizer, in the sanitizers' build, cannot work under a tracer.
			[] { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); });
		EXPECT_EQ(killed.exitCode, c.exitCode) << killed.ErrorText();
		std::set<std::string> left;
		std::string temporary;
		for (const std::string& name : Names(dir.Path() / "in"))
		{
			const bool isTemporary = name.rfind("~sp", 0) == 0;
			left.insert(isTemporary ? "~sp" : name);
			temporary = isTemporary ? name : temporary;
		}
		EXPECT_EQ(left, c.left);
		RunResult again = RunProgram({SELFPACK_TOOL, "create", "--target", "linux", "-o", "again", "in"}, dir.Path());
		EXPECT_EQ(again.exitCode, 0) << again.ErrorText();
		EXPECT_EQ(again.errors,
			temporary.empty() ? std::vector<std::string>{}
							  : std::vector<std::string>{"selfpack: in/" + temporary +
									": left out: it is the temporary file of a package being written"});
	}
}

// Whether the held program is at one of the system calls.
bool IsAtCall(int pid, const std::vector<long>& calls)
{
	std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
	long number = -1;
	return syscall >> number && std::find(calls.begin(), calls.end(), number) != calls.end();
}

// A request to stop while the finished package is synced, which takes seconds for a large
// one, replaces nothing: the old package stays, nothing of the new one is left, and the run
// ends by the signal. Once the rename has begun it comes too late to keep the old one: the new
// package is in place, and the exit code says the job was done.
struct CommitCase
{
	const char* name;
	std::vector<long> calls;  // the program is at one of them when the signal goes
	int exitCode;
	bool replaced;
};

class InterruptCommit : public testing::TestWithParam<CommitCase>
{
};

TEST_P(InterruptCommit, ReplacesOnlyOnceTheRenameHasBegun)
{
	const CommitCase& c = GetParam();
	TempDir dir;
	WriteFileBytes(dir.Path() / "a.txt", "a");
	WriteFileBytes(dir.Path() / "pack", "an old package");
	bool sent = false;
	RunResult result = RunProgram(
		{SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack", "a.txt"}, dir.Path(), AllowHolding, [&](int pid) {
			HeldProgram program(pid);
			sent = program.HoldWhen([&] { return IsAtCall(pid, c.calls); }) && kill(pid, SIGTERM) == 0;
		});
	ASSERT_TRUE(sent);
	EXPECT_EQ(result.exitCode, c.exitCode) << result.ErrorText();
	EXPECT_EQ(ReadFileBytes(dir.Path() / "pack") != "an old package", c.replaced);
	EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"a.txt", "pack"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptCommit,
	testing::Values(CommitCase{"DuringTheSync", {SYS_fdatasync}, 128 + SIGTERM, false},
		CommitCase{"AsTheRenameBegins", {SYS_rename, SYS_renameat, SYS_renameat2}, 0, true}),
	[](const testing::TestParamInfo<CommitCase>& c) { return std::string(c.param.name); });

struct ExtractCase
{
	const char* name;
	Folder before;       // in the output folder, before the extract
	const char* prefix;  // of the file being made when the signal goes
	int signal;
};

class InterruptExtract : public testing::TestWithParam<ExtractCase>
{
};

TEST_P(InterruptExtract, RemovesTheEntryBeingWrittenAndKeepsTheCompleteOnes)
{
	const ExtractCase& c = GetParam();
	TempDir dir;
	fs::path package = MakePackage(dir);
	fs::path out = dir.Path() / "out";
	MakeFolder(out, c.before);
	bool sent;
	RunResult result = RunAndInterrupt(
		{SELFPACK_TOOL, "extract", "-C", "out", package.string()}, dir.Path(), out, c.prefix, c.signal, sent);
	ASSERT_TRUE(sent);
	EXPECT_EQ(result.exitCode, 128 + c.signal);
	Folder expected = c.before;
	expected["a.txt"] = "complete before the large one";
	Folder left;
	for (const std::string& name : Names(out))
		left[name] = ReadFileBytes(out / name);
	EXPECT_EQ(DescribeDifferences(expected, left), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptExtract,
	testing::Values(ExtractCase{"NewFileWithoutAName", {}, kUnnamed, SIGTERM},
		ExtractCase{"TemporaryBesideAnOldFile", {{"large.dat", "old"}}, kUnnamed, SIGHUP}),
	[](const testing::TestParamInfo<ExtractCase>& c) { return std::string(c.param.name); });

struct RunCase
{
	const char* name;
	const char* prefix;  // of the file being made when the signal goes
	std::set<std::string> left;
	bool twice = false;  // a second signal once the first was taken, which changes nothing
};

class InterruptRun : public testing::TestWithParam<RunCase>
{
};

TEST_P(InterruptRun, RemovesTheStagingFileAndTheEntryBeingWritten)
{
	TempDir dir;
	fs::path built = MakePackage(dir);
	fs::path run = dir.Path() / "run";
	fs::path package = CopyToRun(built, run);
	bool sent;
	RunResult result = RunAndInterrupt({package.string()}, run, run, GetParam().prefix, SIGINT, sent, GetParam().twice);
	ASSERT_TRUE(sent);
	EXPECT_EQ(result.exitCode, 128 + SIGINT);
	EXPECT_EQ(Names(run), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptRun,
	testing::Values(RunCase{"WhileStaging", "temp.tmp", {"pack"}},
		RunCase{"WhileWritingAnEntry", kUnnamed, {"pack", "a.txt"}},
		RunCase{"TwiceWhileStaging", "temp.tmp", {"pack"}, true},
		RunCase{"TwiceWhileWritingAnEntry", kUnnamed, {"pack", "a.txt"}, true}),
	[](const testing::TestParamInfo<RunCase>& c) { return std::string(c.param.name); });

// A signal ends a call that waits, so that the run still cleans up and ends by it: a package
// whose problem lines fill a pipe nobody reads, a package written into a FIFO nobody opens, a
// list of paths or a package on standard input that never ends (copied meanwhile into a file
// that nothing may be left of), a FIFO to list that nobody writes. The signal goes once the
// program waits in that very call.
struct BlockedCase
{
	const char* name;
	std::vector<std::string> args;  // the tool's arguments; none: run the package "pack"
	long call;                      // the system call it waits in
	int fd;                         // on this descriptor, a pipe (-1: any)
	std::set<std::string> left;     // the folder afterwards
	bool readerOfFifo = false;      // the program holds "fifo" open for reading, never reading it
};

void PrintTo(const BlockedCase& c, std::ostream* out)
{
	*out << c.name;
}

class BlockedCall : public testing::TestWithParam<BlockedCase>
{
};

// Whether the process sleeps, interruptibly, inside the system call on the descriptor (-1:
// any), as it does where it waits for another.
bool IsWaitingIn(int pid, long call, int fd)
{
	const std::string proc = "/proc/" + std::to_string(pid);
	std::string stat = ReadFileBytes(proc + "/stat");
	const std::size_t nameEnd = stat.rfind(')');
	if (nameEnd == std::string::npos || stat.compare(nameEnd, 3, ") S") != 0)
		return false;
	std::ifstream syscall(proc + "/syscall");
	long number = -1;
	std::string first;
	if (!(syscall >> number >> first) || number != call)
		return false;
	return fd < 0 || std::stol(first, nullptr, 16) == fd;
}

TEST_P(BlockedCall, EndsByTheSignal)
{
	const BlockedCase& c = GetParam();
	TempDir dir;
	WriteFileBytes(dir.Path() / "a.txt", "a");
	ASSERT_EQ(mkfifo((dir.Path() / "fifo").c_str(), 0600), 0);
	// Names the stub refuses, each a problem line, many more than a pipe holds.
	payload::Entries refused;
	for (int i = 0; i < 4000; ++i)
		refused.push_back({"../refused" + std::to_string(i), ""});
	WriteFileBytes(dir.Path() / "pack", ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf(refused));
	// One content far larger than a pipe holds, so that a write is cut short after a part.
	WriteFileBytes(dir.Path() / "big",
		ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf({{"big.bin", std::string(8 << 20, 'b')}}));
	fs::permissions(dir.Path() / "pack", fs::perms::owner_all);
	std::vector<std::string> argv = {(dir.Path() / "pack").string()};
	if (!c.args.empty())
	{
		argv = c.args;
		argv.insert(argv.begin(), SELFPACK_TOOL);
	}
	bool waited = false;
	RunResult result = RunProgram(
		argv, dir.Path(),
		[&] {
			// A pipe whose both ends the program holds: nobody reads what it writes, nobody
			// writes what it reads.
			int ends[2];
			if (c.fd >= 0 && (pipe(ends) != 0 || dup2(ends[c.fd == 0 ? 0 : 1], c.fd) < 0))
				_exit(125);
			if (c.readerOfFifo && open("fifo", O_RDONLY | O_NONBLOCK) < 0)
				_exit(125);
			// Where a package from standard input is copied to, so that what it leaves shows.
			setenv("TMPDIR", ".", 1);
		},
		[&](int pid) {
			while (!HasEnded(pid) && !(waited = IsWaitingIn(pid, c.call, c.fd)))
				usleep(1000);
			if (!waited || kill(pid, SIGTERM) != 0)
				return;
			// A signal that only restarts the call leaves the program waiting in it again, for good.
			bool waitsAgain = false;
			while (!HasEnded(pid) && !(waitsAgain = !IsPending(pid, SIGTERM) && IsWaitingIn(pid, c.call, c.fd)))
				usleep(1000);
			if (waitsAgain)
			{
				ADD_FAILURE() << "waits in the call again after the signal";
				kill(pid, SIGKILL);
			}
		});
	ASSERT_TRUE(waited);
	EXPECT_EQ(result.exitCode, 128 + SIGTERM);
	EXPECT_EQ(result.ErrorText(), "");
	EXPECT_EQ(Names(dir.Path()), c.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedCall,
	testing::Values(BlockedCase{"ProblemLinesToAPipeNobodyReads", {}, SYS_write, 2, {"a.txt", "big", "fifo", "pack"}},
		BlockedCase{"PackageIntoAFifoNobodyOpens", {"create", "--target", "linux", "-o", "fifo", "a.txt"}, SYS_openat,
			-1, {"a.txt", "big", "fifo", "pack"}},
		BlockedCase{"PackageIntoAFifoNobodyReads", {"create", "--target", "linux", "-o", "fifo", "a.txt"}, SYS_write,
			-1, {"a.txt", "big", "fifo", "pack"}, true},
		BlockedCase{"ListOfPathsThatNeverComes", {"create", "--target", "linux", "-o", "new", "-T", "-"}, SYS_read, 0,
			{"a.txt", "big", "fifo", "pack"}},
		BlockedCase{"FifoNobodyWrites", {"list", "fifo"}, SYS_openat, -1, {"a.txt", "big", "fifo", "pack"}},
		BlockedCase{
			"PackageOnStandardInputThatNeverEnds", {"list", "-"}, SYS_read, 0, {"a.txt", "big", "fifo", "pack"}},
		BlockedCase{
			"ContentsToAPipeNobodyReads", {"extract", "-O", "big"}, SYS_write, 1, {"a.txt", "big", "fifo", "pack"}}),
	[](const testing::TestParamInfo<BlockedCase>& c) { return std::string(c.param.name); });

// A stop signal ignored by whoever started the program (nohup, a background job) stays ignored:
// the run goes on to its end.
struct IgnoredCase
{
	const char* name;
	bool extract;  // selfpack extract, or else the package
};

class IgnoredSignal : public testing::TestWithParam<IgnoredCase>
{
};

TEST_P(IgnoredSignal, StaysIgnored)
{
	TempDir dir;
	fs::path built = MakePackage(dir);
	fs::path out = dir.Path() / "out";
	std::vector<std::string> argv = {SELFPACK_TOOL, "extract", "-C", "out", built.string()};
	if (GetParam().extract)
		fs::create_directory(out);
	else
		argv = {CopyToRun(built, out).string()};
	bool sent;
	RunResult result = RunAndInterrupt(argv, dir.Path(), out, GetParam().extract ? "large.dat" : "temp.tmp", SIGHUP,
		sent, false, [] { signal(SIGHUP, SIG_IGN); });
	ASSERT_TRUE(sent);
	EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
	std::set<std::string> expected = {"a.txt", "large.dat"};
	if (!GetParam().extract)
		expected.insert("pack");
	EXPECT_EQ(Names(out), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IgnoredSignal,
	testing::Values(IgnoredCase{"Package", false}, IgnoredCase{"Extract", true}),
	[](const testing::TestParamInfo<IgnoredCase>& c) { return std::string(c.param.name); });

// A report that cannot be written (its reader has gone: `pkg 2>&1 | head -1`) is no reason to
// stop: the package writes every entry and removes its staging file. selfpack, whose output's
// reader has gone (`selfpack list P | head -1`), ends without a line, as by SIGPIPE.
void CloseReaderOf(int fd)
{
	signal(SIGPIPE, SIG_DFL);
	int ends[2];
	if (pipe(ends) != 0)
		_exit(125);
	close(ends[0]);
	dup2(ends[1], fd);
	close(ends[1]);
}

TEST(ClosedPipe, ThePackageWritesEveryEntry)
{
	TempDir dir;
	const std::string payload =
		payload::PayloadOf({{"../name.txt", "refused, and reported"}, {"good.txt", "written after the report"}});
	WriteFileBytes(dir.Path() / "pack", ReadFileBytes(StubPath(Platform::Linux)) + payload);
	fs::permissions(dir.Path() / "pack", fs::perms::owner_all);
	RunResult result = RunProgram({(dir.Path() / "pack").string()}, dir.Path(), [] { CloseReaderOf(2); });
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"pack", "good.txt"}));
}

TEST(ClosedPipe, SelfpackEndsQuietlyAsBySigpipe)
{
	TempDir dir;
	WriteFileBytes(dir.Path() / "a.txt", "a");
	ASSERT_EQ(
		RunProgram({SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack", "a.txt"}, dir.Path()).exitCode, 0);
	const std::vector<std::string> commands[] = {{"list", "pack"}, {"list", "--json", "pack"},
		{"extract", "-O", "pack"}, {"create", "--target", "linux", "-o", "-", "a.txt"}};
	for (const std::vector<std::string>& args : commands)
	{
		std::vector<std::string> argv = args;
		argv.insert(argv.begin(), SELFPACK_TOOL);
		RunResult result = RunProgram(argv, dir.Path(), [] { CloseReaderOf(1); });
		EXPECT_EQ(result.exitCode, 128 + SIGPIPE) << args[1];
		EXPECT_EQ(result.ErrorText(), "") << args[1];
	}
}

// A file-size limit (ulimit -f) makes the write fail, which is reported like any other failure:
// the entry that does not fit is not left behind, the others are written.
TEST(FileSizeLimit, IsAWriteErrorForSelfpack)
{
	TempDir dir;
	fs::path package = MakePackage(dir);
	fs::create_directory(dir.Path() / "out");
	RunResult result = RunProgram({SELFPACK_TOOL, "extract", "-C", "out", package.string()}, dir.Path(), [] {
		signal(SIGXFSZ, SIG_DFL);
		struct rlimit limit = {1 << 20, 1 << 20};
		if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
			_exit(125);
	});
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_NE(result.ErrorText().find("File too large"), std::string::npos) << result.ErrorText();
	EXPECT_EQ(Names(dir.Path() / "out"), (std::set<std::string>{"a.txt"}));
}

}  // namespace
