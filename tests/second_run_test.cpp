// A second run of the Linux package over its own earlier output, where every entry replaces a
// file: what the replaced files keep, and what a run holds open while it waits to rename them.
#include "stub/folder.h"
#include "stub/folder_names.h"
#include "stub/output_file.h"
#include "support/folder.h"
#include "support/mounted_volume.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kStrace[] = "/usr/bin/strace";

// count entries, each of which replaces an old file of its name in the package's folder (a
// fresh one, or the folder given).
struct Rerun
{
	TempDir dir;
	fs::path folder;
	Folder before;
	Folder after;
	payload::Entries entries;

	explicit Rerun(int count, const fs::path& in = {}) : folder(in.empty() ? dir.Path() : in)
	{
		for (int i = 0; i < count; ++i)
		{
			const std::string name = "file " + std::to_string(i) + ".dat";
			before[name] = "old " + std::to_string(i);
			after[name] = "new content of " + std::to_string(i);
			entries.push_back({name, after[name]});
		}
		MakeFolder(folder, before);
		WriteFileBytes(Package(), ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf(entries));
		fs::permissions(Package(), fs::perms::owner_all);
	}
	fs::path Package() const { return folder / "pack"; }
	RunResult Run(const std::function<void()>& prepare = {}) const
	{
		return RunProgram({Package().string()}, folder, prepare);
	}
	// A run that strace kills (SIGKILL) at the call that inject names, as strace counts them.
	RunResult RunKilledAt(const std::string& call, int when) const
	{
		return RunProgram({kStrace, "-o", "/dev/null", "-e", "trace=" + call, "-e",
							  "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(when), Package().string()},
			folder);
	}
	// The folder, the package aside.
	Folder Left() const
	{
		Folder left = ListFolder(folder);
		left.erase("pack");
		return left;
	}
};

// The names in the folder that are temporary files' ("~sp", 16 hex digits, ".tmp").
std::vector<std::string> Temporaries(const Folder& folder)
{
	std::vector<std::string> names;
	for (const auto& [name, content] : folder)
		if (IsTemporaryName(name.c_str()))
			names.push_back(name);
	return names;
}

// Every user's file is there, with its old content or its new one.
std::string LostOrDamaged(const Rerun& rerun, const Folder& left)
{
	std::string lost;
	for (const auto& [name, old] : rerun.before)
	{
		auto found = left.find(name);
		if (found == left.end() || (found->second != old && found->second != rerun.after.at(name)))
			lost += name + "\n";
	}
	return lost;
}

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

// nobody, of group 65534, no member of group 1.
const uid_t kNobody = 65534;

// A user who may not give the new file the old one's group (no member of it) still replaces
// the file: it keeps its mode, and takes the user's own group.
TEST(SecondRun, ByAUserOutsideTheFilesGroupTheModeIsKept)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	if (getuid() != 0)
		GTEST_SKIP() << "needs root, to run the package as another user";
	Rerun rerun(1);
	const fs::path file = rerun.dir.Path() / "file 0.dat";
	ASSERT_EQ(chown(rerun.dir.Path().c_str(), kNobody, kNobody), 0);
	ASSERT_EQ(chown(file.c_str(), kNobody, 1), 0);
	ASSERT_EQ(chmod(file.c_str(), 0640), 0);
	ASSERT_EQ(chmod(rerun.Package().c_str(), 0755), 0);

	RunResult result = rerun.Run([] {
		if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
			_exit(125);
	});
	ASSERT_EQ(result.exitCode, 0) << result.ErrorText();
	EXPECT_EQ(DescribeDifferences(rerun.after, rerun.Left()), "");
	struct stat st;
	ASSERT_EQ(stat(file.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_EQ(st.st_uid, kNobody);
	EXPECT_EQ(st.st_gid, kNobody);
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

// Where the folders' file system tells every name apart (ext4, tmpfs), the lookup that finds a
// name taken proves the folder holds it under that very name: the second run lists each folder
// it writes in once, for an earlier run's leftovers, and never for the names it replaces or the
// folders it enters, whose listing would grow with the folder.
TEST(SecondRun, ListsNoFolderForItsNamesWhereNamesAreApart)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	TempDir dir;
	payload::Entries entries;
	Folder expected;
	for (int i = 0; i < 300; ++i)
	{
		const std::string name = (i < 150 ? "" : "sub/") + std::to_string(i) + ".dat";
		entries.push_back({name, "content of " + name});
		expected[name] = entries.back().second;
	}
	const fs::path package = dir.Path() / "pack";
	WriteFileBytes(package, ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf(entries));
	fs::permissions(package, fs::perms::owner_all);
	RunResult first = RunProgram({package.string()}, dir.Path());
	ASSERT_EQ(first.exitCode, 0) << first.ErrorText();
	for (const fs::path& folder : {dir.Path(), dir.Path() / "sub"})
	{
		CFolder held;
		ASSERT_EQ(SysOpenFolder((folder.string() + "/").c_str(), held.Receive()), 0);
		if (!CFolderNames(held.GetHandle()).TellsNamesApart())
			GTEST_SKIP() << "the temporary folder's file system does not tell names apart";
	}

	TempDir traceDir;
	const fs::path calls = traceDir.Path() / "calls";
	// LeakSanitizer, in a sanitized build, cannot work under strace.
	RunResult second = RunProgram({kStrace, "-o", calls.string(), "-e", "trace=getdents64", package.string()},
		dir.Path(), [] { setenv("ASAN_OPTIONS", "detect_leaks=0", 1); });
	ASSERT_EQ(second.exitCode, 0) << second.ErrorText();
	EXPECT_EQ(second.ErrorText(), "");
	// A listing ends with a call that finds nothing more.
	const std::string end = ") = 0";
	std::ifstream trace(calls);
	int listings = 0;
	for (std::string line; std::getline(trace, line);)
		listings += line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0 ? 1 : 0;
	EXPECT_EQ(listings, 2) << ReadFileBytes(calls);
	Folder left = ListTree(dir.Path());
	left.erase("pack");
	left.erase("sub");
	EXPECT_EQ(DescribeDifferences(expected, left), "");
}

// A run killed at a held call of its second run over 600 files (more than it holds before it
// renames them): what it had not renamed has no name yet, but for the one file it gave one
// just before its rename, and that one the next run removes as a proven leftover.
struct KillCase
{
	const char* name;
	const char* call;
	int when;
};

void PrintTo(const KillCase& c, std::ostream* os)
{
	*os << c.name;
}

class KilledSecondRun : public testing::TestWithParam<KillCase>
{
};

TEST_P(KilledSecondRun, LeavesNoTemporaryThatTheNextRunKeeps)
{
	if (!fs::exists(kStrace))
		GTEST_SKIP() << "no strace";
	SKIP_WITHOUT_STUB(Platform::Linux);
	const KillCase& c = GetParam();
	Rerun rerun(600);
	RunResult killed = rerun.RunKilledAt(c.call, c.when);
	ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.ErrorText();
	Folder left = rerun.Left();
	EXPECT_EQ(LostOrDamaged(rerun, left), "");
	EXPECT_LE(Temporaries(left).size(), std::string(c.call) == "renameat" ? 1u : 0u);

	// The staging file that SIGKILL leaves is the next run's to replace and remove.
	RunResult next = rerun.Run();
	EXPECT_EQ(next.exitCode, 0) << next.ErrorText();
	EXPECT_EQ(DescribeDifferences(rerun.after, rerun.Left()), "");
}

// The 600 files are a batch of 512, whose syncs are asked of the system in 4 groups of 128,
// and one of 88: the 5th asking is the last.
INSTANTIATE_TEST_SUITE_P(HeldCalls, KilledSecondRun,
	testing::Values(KillCase{"AtTheBatchedSync", "io_submit", 1}, KillCase{"AtThe100thRename", "renameat", 100},
		KillCase{"AtTheLastSync", "io_submit", 5}),
	[](const testing::TestParamInfo<KillCase>& c) { return std::string(c.param.name); });

// Where the volume makes no file without a name (NTFS through FUSE), a run killed at the sync
// leaves its temporary files, each under a name that carries its content's check. The next
// run removes them, and selfpack create leaves them out, by that proof alone: a user's file of
// such a name, or one of a leftover's changed since, stays and is packed.
TEST(KilledSecondRun, OnAVolumeWithoutUnnamedFilesTheNextRunRemovesWhatItProves)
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
	const fs::path folder = volume.Path() / "pkg";
	Rerun rerun(5, folder);
	RunResult killed = rerun.RunKilledAt("io_submit", 1);
	ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.ErrorText();
	Folder left = rerun.Left();
	std::vector<std::string> leftovers = Temporaries(left);
	ASSERT_EQ(leftovers.size(), 5u);
	Folder users = left;
	for (const std::string& name : leftovers)
		users.erase(name);
	users.erase("temp.tmp");
	EXPECT_EQ(DescribeDifferences(rerun.before, users), "") << "killed before the renames";
	// A user's: a name of the form that proves nothing, and a leftover changed since.
	const std::string usersOwn = "~sp0123456789abcdef.tmp";
	WriteFileBytes(folder / usersOwn, "a user's");
	WriteFileBytes(folder / leftovers[0], ReadFileBytes(folder / leftovers[0]) + "changed");
	fs::remove(folder / "temp.tmp");

	RunResult created = RunProgram({SELFPACK_TOOL, "create", "--target", "linux", "-o", "../again", "."}, folder);
	EXPECT_EQ(created.exitCode, 0) << created.ErrorText();
	for (std::size_t i = 1; i < leftovers.size(); ++i)
		EXPECT_NE(
			created.ErrorText().find(leftovers[i] + ": left out: it is a temporary file that a package's run left"),
			std::string::npos)
			<< created.ErrorText();
	EXPECT_EQ(created.errors.size(), leftovers.size() - 1) << created.ErrorText();

	RunResult next = rerun.Run();
	EXPECT_EQ(next.exitCode, 0) << next.ErrorText();
	Folder expected = rerun.after;
	expected[usersOwn] = "a user's";
	expected[leftovers[0]] = left[leftovers[0]] + "changed";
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

void PrintTo(const LimitCase& c, std::ostream* os)
{
	*os << c.name;
}

class SecondRunUnderALimit : public testing::TestWithParam<LimitCase>
{
};

TEST_P(SecondRunUnderALimit, ReplacesEveryFile)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	Rerun rerun(600);
	const LimitCase& c = GetParam();
	RunResult result = rerun.Run([&c] { LimitOpenFiles(c.soft, c.hard); });
	EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
	EXPECT_EQ(result.ErrorText(), "");
	EXPECT_EQ(DescribeDifferences(rerun.after, rerun.Left()), "");
}

INSTANTIATE_TEST_SUITE_P(Limits, SecondRunUnderALimit,
	testing::Values(LimitCase{"SoftBelowHard", 256, 4096}, LimitCase{"HardAtTheSoft", 256, 256},
		LimitCase{"FewerThanTheSpare", 40, 40}),
	[](const testing::TestParamInfo<LimitCase>& c) { return std::string(c.param.name); });

}  // namespace
