// A second run of the Linux package over its own earlier output, where every entry replaces a
// file: what the replaced files keep, and what a run holds open while it waits to rename them.
#include "support/folder.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace fs = std::filesystem;

namespace {

const char kStrace[] = "/usr/bin/strace";

// count entries, each of which replaces an old file of its name in the package's folder.
struct Rerun
{
	TempDir dir;
	Folder before;
	Folder after;
	payload::Entries entries;

	explicit Rerun(int count)
	{
		for (int i = 0; i < count; ++i)
		{
			const std::string name = "file " + std::to_string(i) + ".dat";
			before[name] = "old " + std::to_string(i);
			after[name] = "new content of " + std::to_string(i);
			entries.push_back({name, after[name]});
		}
		MakeFolder(dir.Path(), before);
		WriteFileBytes(Package(), ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf(entries));
		fs::permissions(Package(), fs::perms::owner_all);
	}
	fs::path Package() const { return dir.Path() / "pack"; }
	RunResult Run(const std::function<void()>& prepare = {}) const
	{
		return RunProgram({Package().string()}, dir.Path(), prepare);
	}
	// The folder, the package aside.
	Folder Left() const
	{
		Folder left = ListFolder(dir.Path());
		left.erase("pack");
		return left;
	}
};

TEST(SecondRun, ReplacedFilesKeepTheirModeAndGroupButNotSetId)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	Rerun rerun(2);
	const fs::path kept = rerun.dir.Path() / "file 0.dat";
	const fs::path setId = rerun.dir.Path() / "file 1.dat";
	// A group the file's owner is no member of can be given only by root.
	const gid_t group = getuid() == 0 ? 1 : getgid();
	ASSERT_EQ(chown(kept.c_str(), static_cast<uid_t>(-1), group), 0);
	ASSERT_EQ(chmod(kept.c_str(), 0750), 0);
	ASSERT_EQ(chmod(setId.c_str(), 06711), 0);

	RunResult result = rerun.Run();
	ASSERT_EQ(result.exitCode, 0) << result.ErrorText();
	EXPECT_EQ(DescribeDifferences(rerun.after, rerun.Left()), "");
	struct stat st;
	ASSERT_EQ(stat(kept.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0750u);
	EXPECT_EQ(st.st_gid, group);
	ASSERT_EQ(stat(setId.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0711u);
}

// A request to stop between two renames of the held files: the one renamed stays in place, the
// rest are discarded, and their old files stay. The signal comes from strace, just after the
// second rename.
TEST(SecondRun, ASignalBetweenRenamesReplacesNothingMore)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	Rerun rerun(5);
	RunResult result = RunProgram({kStrace, "-o", "/dev/null", "-e", "trace=renameat", "-e",
									  "inject=renameat:signal=SIGTERM:when=2", rerun.Package().string()},
		rerun.dir.Path());
	EXPECT_EQ(result.exitCode, 128 + SIGTERM) << result.ErrorText();
	EXPECT_EQ(result.ErrorText(), "");
	Folder expected = rerun.before;
	expected["file 0.dat"] = rerun.after["file 0.dat"];
	expected["file 1.dat"] = rerun.after["file 1.dat"];
	EXPECT_EQ(DescribeDifferences(expected, rerun.Left()), "");
}

// More replacements than the soft limit of open files allows at once, where the run may raise
// it to the hard limit and where it may not.
struct LimitCase
{
	const char* name;
	rlim_t soft;
	rlim_t hard;
};

class SecondRunUnderALimit : public testing::TestWithParam<LimitCase>
{
};

TEST_P(SecondRunUnderALimit, ReplacesEveryFile)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	Rerun rerun(600);
	const LimitCase& c = GetParam();
	RunResult result = rerun.Run([&c] {
		struct rlimit limit = {c.soft, c.hard};
		if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
			_exit(125);
	});
	EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
	EXPECT_EQ(result.ErrorText(), "");
	EXPECT_EQ(DescribeDifferences(rerun.after, rerun.Left()), "");
}

INSTANTIATE_TEST_SUITE_P(Limits, SecondRunUnderALimit,
	testing::Values(LimitCase{"SoftBelowHard", 256, 4096}, LimitCase{"HardAtTheSoft", 256, 256},
		LimitCase{"FewerThanTheSpare", 40, 40}),
	[](const testing::TestParamInfo<LimitCase>& c) { return std::string(c.param.name); });

}  // namespace
