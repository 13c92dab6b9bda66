// Interrupts: a create, an extract and a running package, each stopped by a signal while it
// writes a large file, leave nothing half-made behind, keep what was complete and end by the
// signal.
//
// The moment is chosen, not raced: the program runs on this test's processor at idle
// priority, so that it moves only while the test sleeps between two looks at the folder, and
// the signal goes once the file being made exists and has grown, far from its end.
#include "support/folder.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::uintmax_t kLargeSize = 320 * 1024 * 1024;  // sparse: costs no disk
const std::uintmax_t kGrown = 8 * 1024 * 1024;        // several pieces in, far from the end

std::set<std::string> Names(const fs::path& directory)
{
	std::set<std::string> names;
	for (const fs::directory_entry& entry : fs::directory_iterator(directory))
		names.insert(entry.path().filename().string());
	return names;
}

// A file in directory whose name starts with prefix and that holds at least kGrown bytes.
bool HasGrownFile(const fs::path& directory, const std::string& prefix)
{
	std::error_code error;
	for (const fs::directory_entry& entry : fs::directory_iterator(directory, error))
	{
		std::string name = entry.path().filename().string();
		if (name.compare(0, prefix.size(), prefix) == 0 && entry.file_size(error) >= kGrown && !error)
			return true;
	}
	return false;
}

bool HasEnded(int pid)
{
	siginfo_t info{};
	return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Keeps this process and the program it starts on one processor while it lives.
class SharedProcessor
{
public:
	SharedProcessor()
	{
		sched_getaffinity(0, sizeof old_, &old_);
		CPU_ZERO(&one_);
		CPU_SET(sched_getcpu(), &one_);
		sched_setaffinity(0, sizeof one_, &one_);
	}
	~SharedProcessor() { sched_setaffinity(0, sizeof old_, &old_); }
	SharedProcessor(const SharedProcessor&) = delete;
	SharedProcessor& operator=(const SharedProcessor&) = delete;

	// In the child, before the program starts.
	void Idle() const
	{
		sched_param param{};
		sched_setscheduler(0, SCHED_IDLE, &param);
	}

private:
	cpu_set_t old_;
	cpu_set_t one_;
};

// Runs argv in workDir and sends it the signal once a file named prefix... in watched has
// grown; sent is false when the program ended first.
RunResult RunAndInterrupt(const std::vector<std::string>& argv, const fs::path& workDir, const fs::path& watched,
	const std::string& prefix, int signal, bool& sent)
{
	SharedProcessor processor;
	sent = false;
	return RunProgram(
		argv, workDir, [&] { processor.Idle(); },
		[&](int pid) {
			while (!HasEnded(pid))
			{
				if (HasGrownFile(watched, prefix))
				{
					sent = kill(pid, signal) == 0;
					return;
				}
				usleep(200);
			}
		});
}

// A folder "in" with a small file and a large one, packed in that order.
void MakeInputs(const fs::path& in)
{
	fs::create_directory(in);
	WriteFileBytes(in / "a.txt", "complete before the large one");
	WriteFileBytes(in / "large.dat", "");
	fs::resize_file(in / "large.dat", kLargeSize);
}

fs::path MakePackage(const TempDir& dir)
{
	MakeInputs(dir.Path() / "in");
	RunResult made = RunProgram({SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack", "in"}, dir.Path());
	EXPECT_EQ(made.exitCode, 0) << made.ErrorText();
	return dir.Path() / "pack";
}

TEST(Interrupt, CreateRemovesItsTemporaryPackage)
{
	TempDir dir;
	MakeInputs(dir.Path() / "in");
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
