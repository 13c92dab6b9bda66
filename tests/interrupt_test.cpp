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
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::uintmax_t kGrown = 8 * 1024 * 1024;  // several pieces in, far from the end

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
// grown; sent is false when the program ended first. With again, the signal goes a second
// time once the program has taken the first. prepare is called in the child before it starts.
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
		sent = program.HoldWhen([&] { return HasGrownFile(watched, prefix, kGrown); }) && kill(pid, signal) == 0;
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
		dir.Path(), "~sp", SIGINT, sent);
	ASSERT_TRUE(sent);
	EXPECT_EQ(result.exitCode, 128 + SIGINT);
	EXPECT_EQ(result.ErrorText(), "");
	EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"in"}));
}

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
	testing::Values(ExtractCase{"NewFileUnderItsFinalName", {}, "large.dat", SIGTERM},
		ExtractCase{"TemporaryBesideAnOldFile", {{"large.dat", "old"}}, "~sp", SIGHUP}),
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
		RunCase{"WhileWritingAnEntry", "large.dat", {"pack", "a.txt"}},
		RunCase{"TwiceWhileStaging", "temp.tmp", {"pack"}, true},
		RunCase{"TwiceWhileWritingAnEntry", "large.dat", {"pack", "a.txt"}, true}),
	[](const testing::TestParamInfo<RunCase>& c) { return std::string(c.param.name); });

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
// stop: the package writes every entry and removes its staging file, and selfpack says that
// its output could not be written.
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
		payload::PayloadOf({{"bad\\name.txt", "refused, and reported"}, {"good.txt", "written after the report"}});
	WriteFileBytes(dir.Path() / "pack", ReadFileBytes(StubPath(Platform::Linux)) + payload);
	fs::permissions(dir.Path() / "pack", fs::perms::owner_all);
	RunResult result = RunProgram({(dir.Path() / "pack").string()}, dir.Path(), [] { CloseReaderOf(2); });
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"pack", "good.txt"}));
}

TEST(ClosedPipe, SelfpackSaysItsOutputCouldNotBeWritten)
{
	TempDir dir;
	fs::path package = MakePackage(dir);
	RunResult result = RunProgram({SELFPACK_TOOL, "list", package.string()}, dir.Path(), [] { CloseReaderOf(1); });
	EXPECT_EQ(result.exitCode, 1);
	EXPECT_NE(result.ErrorText().find("standard output: cannot write"), std::string::npos) << result.ErrorText();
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
