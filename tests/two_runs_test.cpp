// Two runs of one package in one folder: at once, where the first holds the folder, and the
// second, started while the first is held still with its staging file half written, writes
// nothing and says, on one line, that the folder is in use, while the first then does the
// whole job; and one after a first that was killed, which takes what the first left for its
// own.
#include "stub/output_file.h"
#include "support/folder.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <functional>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::uint64_t kMiB = 1024 * 1024;

// A package of a large entry and a small one, ready to run in dir, and the words that run it.
std::vector<std::string> MakePackage(
	Platform platform, const fs::path& dir, const payload::Entries& entries, std::string& name)
{
	std::string payload = payload::PayloadOf(entries);
	payload::AppendTerminator(payload);
	name = platform == Platform::Windows ? "pack.exe" : "pack";
	WriteFileBytes(dir / name,
		payload::StatedPackage(
			ReadFileBytes(StubPath(platform)), payload, payload::IntegrityRecordOf(payload, entries)));
	fs::permissions(dir / name, fs::perms::owner_all);
	std::vector<std::string> argv = PackageRunner(platform);
	argv.push_back((dir / name).string());
	return argv;
}

// Runs argv in dir and, once reached holds, holds it still and calls act with its process,
// then lets it go on; held tells whether it was held before its end. The Linux run is held at
// the very call after which reached holds; wine's, which its loader keeps from being traced,
// is stopped (SIGSTOP) once it does, which needs a payload large enough that the run is far
// from its end by then.
RunResult RunHeld(Platform platform, const std::vector<std::string>& argv, const fs::path& dir,
	const std::function<bool(int)>& reached, const std::function<void(int)>& act, bool& held)
{
	held = false;
	if (platform == Platform::Linux)
		return RunProgram(argv, dir, AllowHolding, [&](int pid) {
			HeldProgram program(pid);
			held = program.HoldWhen([&] { return reached(pid); });
			if (held)
				act(pid);
		});
	return RunProgram(argv, dir, {}, [&](int pid) {
		while (!reached(pid) && !HasEnded(pid))
			usleep(100);
		held = !HasEnded(pid) && kill(pid, SIGSTOP) == 0;
		if (held)
			act(pid);
		kill(pid, SIGCONT);
	});
}

// Runs argv in dir and kills it (SIGKILL, which nothing can catch) once it has written 9 MiB of
// "large.bin", a new file (on Linux without a name until it is complete); false when it ended
// first.
bool RunKilledAtTheLargeEntry(Platform platform, const std::vector<std::string>& argv, const fs::path& dir)
{
	bool held = false;
	RunHeld(
		platform, argv, dir,
		[&](int pid) { return HasGrownFileOf(pid, dir, platform == Platform::Linux ? "" : "large.bin", 9 * kMiB); },
		[](int pid) {
			// Reaped here, past the stop at its end that a tracer sees, so that nothing of it
			// (its hold on the folder) outlasts this.
			kill(pid, SIGKILL);
			int status = 0;
			while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status))
				ptrace(PTRACE_CONT, pid, nullptr, nullptr);
		},
		held);
	return held;
}

class TwoRuns : public testing::TestWithParam<Platform>
{
};

TEST_P(TwoRuns, TheSecondSaysTheFolderIsInUseAndWritesNothing)
{
	const Platform platform = GetParam();
	SKIP_WITHOUT_STUB(platform);
	TempDir dir;
	// Several of the copy's pieces, so that the first run is held with some staged.
	const std::string large((platform == Platform::Windows ? 64 : 4) * kMiB, 'L');
	std::string name;
	const std::vector<std::string> argv =
		MakePackage(platform, dir.Path(), {{"large.bin", large}, {"small.txt", "small"}}, name);

	RunResult second;
	bool held = false;
	RunResult first = RunHeld(
		platform, argv, dir.Path(), [&](int) { return HasGrownFile(dir.Path(), "temp.tmp", 1); },
		[&](int) {
			second = RunProgram(argv, dir.Path());
			Folder meanwhile = ListFolder(dir.Path());
			meanwhile.erase(name);
			meanwhile.erase("temp.tmp");  // the first run's
			EXPECT_EQ(DescribeDifferences({}, meanwhile), "") << "the second run wrote";
		},
		held);
	ASSERT_TRUE(held) << "the first run ended before it was held";
	EXPECT_EQ(second.exitCode, 1);
	ASSERT_EQ(second.errors.size(), 1u) << second.ErrorText();
	EXPECT_NE(
		second.errors[0].find("temp.tmp': cannot extract: the folder is in use by another run"), std::string::npos)
		<< second.ErrorText();
	EXPECT_EQ(first.exitCode, 0) << first.ErrorText();
	EXPECT_EQ(first.ErrorText(), "");
	Folder after = ListFolder(dir.Path());
	after.erase(name);
	EXPECT_EQ(DescribeDifferences({{"large.bin", large}, {"small.txt", "small"}}, after), "");
}

// A run killed (SIGKILL, which nothing can catch) while it extracts leaves its staging file,
// holes where it gave room back and all, and on Windows a part of the entry it was writing (on
// Linux that has no name yet, and nothing of it is left): the next run takes the staging file
// for the leftover it is, replaces both and does the whole job.
TEST_P(TwoRuns, TheNextRunReplacesWhatAKilledOneLeft)
{
	const Platform platform = GetParam();
	SKIP_WITHOUT_STUB(platform);
	TempDir dir;
	std::string large((platform == Platform::Windows ? 64 : 16) * kMiB, '\0');
	for (std::size_t i = 0; i < large.size(); ++i)
		large[i] = static_cast<char>(i * 7 + i / 251 + 1);
	std::string name;
	const std::vector<std::string> argv =
		MakePackage(platform, dir.Path(), {{"large.bin", large}, {"small.txt", "small"}}, name);

	// Two pieces of the staging file passed, and given back where the file system can.
	ASSERT_TRUE(RunKilledAtTheLargeEntry(platform, argv, dir.Path())) << "the first run ended before it was killed";
	ASSERT_TRUE(fs::exists(dir.Path() / "temp.tmp"));
	if (platform == Platform::Linux)
	{
		Folder left = ListFolder(dir.Path());
		left.erase(name);
		left.erase("temp.tmp");
		EXPECT_EQ(DescribeDifferences({}, left), "") << "a killed run left more than its staging file";
	}

	RunResult next = RunProgram(argv, dir.Path());
	EXPECT_EQ(next.exitCode, 0) << next.ErrorText();
	EXPECT_EQ(next.ErrorText(), "");
	Folder after = ListFolder(dir.Path());
	after.erase(name);
	EXPECT_EQ(DescribeDifferences({{"large.bin", large}, {"small.txt", "small"}}, after), "");
}

// A run killed after it wrote the file that replaces a user's, before its rename, leaves the
// user's file whole and nothing of the new one that the next run keeps: on Linux the new file
// has no name yet; on Windows it has one that its content proves the run's, and the next run
// removes it.
TEST_P(TwoRuns, TheNextRunRemovesWhatAKilledOneHeldToReplaceAFile)
{
	const Platform platform = GetParam();
	SKIP_WITHOUT_STUB(platform);
	TempDir dir;
	const std::string large((platform == Platform::Windows ? 64 : 16) * kMiB, 'L');
	std::string name;
	const std::vector<std::string> argv =
		MakePackage(platform, dir.Path(), {{"small.txt", "new"}, {"large.bin", large}}, name);
	WriteFileBytes(dir.Path() / "small.txt", "the user's");

	ASSERT_TRUE(RunKilledAtTheLargeEntry(platform, argv, dir.Path())) << "the first run ended before it was killed";
	std::size_t temporaries = 0;
	for (const auto& [file, content] : ListFolder(dir.Path()))
		temporaries += IsTemporaryName(file.c_str()) && content == "new" ? 1 : 0;
	EXPECT_EQ(temporaries, platform == Platform::Windows ? 1u : 0u);
	EXPECT_EQ(ReadFileBytes(dir.Path() / "small.txt"), "the user's");

	RunResult next = RunProgram(argv, dir.Path());
	EXPECT_EQ(next.exitCode, 0) << next.ErrorText();
	Folder after = ListFolder(dir.Path());
	after.erase(name);
	EXPECT_EQ(DescribeDifferences({{"large.bin", large}, {"small.txt", "new"}}, after), "");
}

INSTANTIATE_TEST_SUITE_P(Platforms, TwoRuns, testing::Values(Platform::Linux, Platform::Windows),
	[](const testing::TestParamInfo<Platform>& testInfo) { return std::string(PlatformName(testInfo.param)); });

}  // namespace
