// Interrupts: a create, an extract and a running package, each stopped by a signal while it
// writes a large file, leave nothing half-made behind, keep what was complete and end by the
// signal.
//
// The moment is chosen, not raced: the test holds the program still at the very system call
// by which the file being made has grown, far from its end, and the signal goes while it is
// held.
#include "support/folder.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"

#include <gtest/gtest.h>

#include <signal.h>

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

// Runs argv in workDir and sends it the signal once a file named prefix... in watched has
// grown; sent is false when the program ended first.
RunResult RunAndInterrupt(const std::vector<std::string>& argv, const fs::path& workDir, const fs::path& watched,
	const std::string& prefix, int signal, bool& sent)
{
	sent = false;
	return RunProgram(argv, workDir, AllowHolding, [&](int pid) {
		HeldProgram program(pid);
		sent = program.HoldWhen([&] { return HasGrownFile(watched, prefix, kGrown); }) && kill(pid, signal) == 0;
	});
}

fs::path MakePackage(const TempDir& dir)
{
	MakeLargeInputs(dir.Path() / "in");
	RunResult made = RunProgram({SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack", "in"}, dir.Path());
	EXPECT_EQ(made.exitCode, 0) << made.ErrorText();
	return dir.Path() / "pack";
}

TEST(Interrupt, CreateRemovesItsTemporaryPackage)
{
	TempDir dir;
	MakeLargeInputs(dir.Path() / "in");
	bool sent;
	RunResult result = RunAndInterrupt({SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack", "in"}, dir.Path(),
		dir.Path(), ".pack.", SIGINT, sent);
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
};

class InterruptRun : public testing::TestWithParam<RunCase>
{
};

TEST_P(InterruptRun, RemovesTheStagingFileAndTheEntryBeingWritten)
{
	TempDir dir;
	fs::path built = MakePackage(dir);
	fs::path run = dir.Path() / "run";
	fs::create_directory(run);
	fs::copy_file(built, run / "pack");
	fs::permissions(run / "pack", fs::perms::owner_all);
	bool sent;
	RunResult result = RunAndInterrupt({(run / "pack").string()}, run, run, GetParam().prefix, SIGINT, sent);
	ASSERT_TRUE(sent);
	EXPECT_EQ(result.exitCode, 128 + SIGINT);
	EXPECT_EQ(Names(run), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterruptRun,
	testing::Values(
		RunCase{"WhileStaging", "temp.tmp", {"pack"}}, RunCase{"WhileWritingAnEntry", "large.dat", {"pack", "a.txt"}}),
	[](const testing::TestParamInfo<RunCase>& c) { return std::string(c.param.name); });

}  // namespace
