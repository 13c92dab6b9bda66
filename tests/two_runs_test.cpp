// Two runs of one package in one folder at once: the first holds the folder, and the second,
// started while the first is held still with its staging file half written, writes nothing
// and says, on one line, that the folder is in use; the first then does the whole job. The
// Linux run is held at the very call by which its staging file has grown; wine's, which its
// loader keeps from being traced, is stopped (SIGSTOP) once it has, with a payload large
// enough that it is still staging then.
#include "support/folder.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TwoRuns : public testing::TestWithParam<Platform>
{
};

TEST_P(TwoRuns, TheSecondSaysTheFolderIsInUseAndWritesNothing)
{
	const Platform platform = GetParam();
	SKIP_WITHOUT_STUB(platform);
	TempDir dir;
	// Several of the copy's pieces, so that the first run is held with some staged.
	const std::string large((platform == Platform::Windows ? 64 : 4) * 1024 * 1024, 'L');
	payload::Entries entries = {{"large.bin", large}, {"small.txt", "small"}};
	std::string payload = payload::PayloadOf(entries);
	payload::AppendTerminator(payload);
	const std::string name = platform == Platform::Windows ? "pack.exe" : "pack";
	const fs::path package = dir.Path() / name;
	WriteFileBytes(package,
		payload::StatedPackage(
			ReadFileBytes(StubPath(platform)), payload, payload::IntegrityRecordOf(payload, entries)));
	fs::permissions(package, fs::perms::owner_all);
	std::vector<std::string> argv = PackageRunner(platform);
	argv.push_back(package.string());

	RunResult second;
	bool held = false;
	const auto runSecond = [&] {
		second = RunProgram(argv, dir.Path());
		Folder meanwhile = ListFolder(dir.Path());
		meanwhile.erase(name);
		meanwhile.erase("temp.tmp");  // the first run's
		EXPECT_EQ(DescribeDifferences({}, meanwhile), "") << "the second run wrote";
	};
	const auto staged = [&] { return HasGrownFile(dir.Path(), "temp.tmp", 1); };
	RunResult first;
	if (platform == Platform::Linux)
		first = RunProgram(argv, dir.Path(), AllowHolding, [&](int pid) {
			HeldProgram program(pid);
			held = program.HoldWhen(staged);
			if (held)
				runSecond();
		});
	else
		first = RunProgram(argv, dir.Path(), {}, [&](int pid) {
			while (!staged() && !HasEnded(pid))
				usleep(100);
			held = !HasEnded(pid) && kill(pid, SIGSTOP) == 0;
			if (held)
				runSecond();
			kill(pid, SIGCONT);
		});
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

INSTANTIATE_TEST_SUITE_P(Platforms, TwoRuns, testing::Values(Platform::Linux, Platform::Windows),
	[](const testing::TestParamInfo<Platform>& testInfo) { return std::string(PlatformName(testInfo.param)); });

}  // namespace
