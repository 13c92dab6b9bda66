// The Linux package on a case-insensitive volume: an NTFS image made here with mkntfs and
// mounted through FUSE with lowntfs-3g's ignore_case, which folds names by the volume's own
// upcase table, as FAT, exFAT and ext4's casefold folders fold theirs, and lists every name in
// lower case. Two entries whose names the volume takes for one, though the package's own rule
// does not, must not land in one file. Such a volume also serves as a temporary folder where
// no file can be made without a name. Skipped where FUSE or ntfs-3g is missing.
#include "stub/folder.h"
#include "stub/folder_names.h"
#include "stub/output_file.h"
#include "stub/written_files.h"
#include "support/folder.h"
#include "support/mounted_volume.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "support/watched_run.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace fs = std::filesystem;

namespace {

const char kPackage[] = "pkg";

// An NTFS volume in a file, mounted case-insensitively.
const char kMountCaseInsensitive[] = "truncate -s 8M volume.img && mkntfs -F -f -q volume.img && "
									 "lowntfs-3g -o windows_names,ignore_case volume.img volume";

struct VolumeCase
{
	const char* name;
	Folder before;  // on the volume beside the package
	payload::Entries entries;
	Folder after;         // on the volume, the package aside
	const char* problem;  // on the one line; none: exit 0
};

void PrintTo(const VolumeCase& c, std::ostream* os)
{
	*os << c.name;
}

const char kUnlisted[] =
	"'README.TXT': skipped: the file system finds a file under this name, but the folder does not list it";

// A case-insensitive NTFS volume of its own for each test, mounted beside it in dir; the test is
// skipped where none can be made.
class OnAnNtfsVolume : public testing::Test
{
protected:
	void SetUp() override
	{
		if (!fs::exists("/dev/fuse"))
			GTEST_SKIP() << "no FUSE";
		volume.emplace(dir.Path(), kMountCaseInsensitive, kUnmountFuse);
		if (!volume->Mounted())
			GTEST_SKIP() << "no NTFS volume (ntfs-3g, FUSE): " << volume->Why();
	}

	TempDir dir;
	std::optional<MountedVolume> volume;
};

class CaseInsensitive : public OnAnNtfsVolume, public testing::WithParamInterface<VolumeCase>
{
};

TEST_P(CaseInsensitive, TwoEntriesNeverLandInOneFile)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	const VolumeCase& c = GetParam();
	MakeFolder(volume->Path(), c.before);
	WriteFileBytes(volume->Path() / kPackage, ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf(c.entries));
	fs::permissions(volume->Path() / kPackage, fs::perms::owner_all);

	RunResult result = RunProgram({(volume->Path() / kPackage).string()}, volume->Path());

	Folder after = ListFolder(volume->Path());
	after.erase(kPackage);
	EXPECT_EQ(DescribeDifferences(c.after, after), "");
	if (c.problem == nullptr)
	{
		EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
		EXPECT_EQ(result.ErrorText(), "");
		return;
	}
	EXPECT_EQ(result.exitCode, 1) << result.ErrorText();
	ASSERT_EQ(result.errors.size(), 1u) << result.ErrorText();
	EXPECT_NE(result.errors[0].find(c.problem), std::string::npos) << result.errors[0];
}

INSTANTIATE_TEST_SUITE_P(Ntfs, CaseInsensitive,
	testing::Values(
		// The later entry would have replaced the earlier one's content, under its name.
		VolumeCase{"LetterCaseTheVolumeFolds", {}, {{"\xcf\x83-note.txt", "first"}, {"\xce\xa3-NOTE.txt", "second"}},
			{{"\xcf\x83-note.txt", "first"}},
			"'\xce\xa3-NOTE.txt': skipped: the file system takes this name for that of the entry "
			"'\xcf\x83-note.txt', written already"},
		// One name twice: the later replaces the earlier, as everywhere.
		VolumeCase{"OneNameTwice", {}, {{"a.txt", "first"}, {"a.txt", "second"}}, {{"a.txt", "second"}}, nullptr},
		// ... even in capitals, which the volume lists in lower case.
		VolumeCase{
			"OneNameTwiceInCapitals", {}, {{"A.TXT", "first"}, {"A.TXT", "second"}}, {{"a.txt", "second"}}, nullptr},
		// A user's file whose name differs in letter case is no file of the entry's name.
		VolumeCase{"UsersFileInOtherLetterCase", {{"readme.txt", "mine"}}, {{"README.TXT", "new"}},
			{{"readme.txt", "mine"}}, kUnlisted},
		// Both would replace the one file, each held until the end; only the name it has may.
		VolumeCase{"TwoReplacementsOfOneFile", {{"readme.txt", "mine"}},
			{{"readme.txt", "first"}, {"README.TXT", "second"}}, {{"readme.txt", "first"}}, kUnlisted},
		// The user's file in its own letter case is replaced, as on any volume.
		VolumeCase{"UsersFileUnderItsName", {{"readme.txt", "mine"}}, {{"readme.txt", "new"}}, {{"readme.txt", "new"}},
			nullptr}),
	[](const testing::TestParamInfo<VolumeCase>& c) { return std::string(c.param.name); });

// The writer's files of a folder where a later name may reach one: remembered while they fit
// (the entry's line names the earlier entry), told by the listing beyond (the listing's line);
// either way the later entry is skipped and the earlier file stays. On tmpfs no name reaches
// another's file, and nothing need be remembered.
TEST_F(OnAnNtfsVolume, WrittenFilesBeyondTheirBoundTheListingTellsAReachedFile)
{
	CFolder folder;
	ASSERT_EQ(SysOpenFolder((volume->Path().string() + "/").c_str(), folder.Receive()), 0);
	for (const std::size_t nMostFiles : {CWrittenFilesRoom::MOST_FILES, std::size_t(0)})
	{
		SCOPED_TRACE(nMostFiles);
		const std::string earlier = "\xcf\x83-note" + std::to_string(nMostFiles) + ".txt";
		const std::string later = "\xce\xa3-NOTE" + std::to_string(nMostFiles) + ".txt";
		CWrittenFilesRoom room(nMostFiles);
		CWrittenFiles written(&room);
		CFolderNames names(folder.GetHandle());
		EXPECT_FALSE(names.TellsNamesApart());
		COutputFile first(folder.GetHandle(), earlier.c_str(), &written, &names);
		first.Write("first", 5);
		ASSERT_EQ(first.Commit(), 0);
		written.Add(first.GetIdentity(), first.GetName());
		names.Add(first.GetName());
		COutputFile second(folder.GetHandle(), later.c_str(), &written, &names);
		second.Write("second", 6);
		EXPECT_NE(second.Commit(), 0);
		if (nMostFiles > 0)
		{
			ASSERT_NE(second.ReachesWrittenFile(), nullptr);
			EXPECT_EQ(std::string(*second.ReachesWrittenFile()), earlier);
		}
		else
		{
			EXPECT_EQ(second.ReachesWrittenFile(), nullptr);
			EXPECT_TRUE(second.NamesAnotherFile());
		}
		EXPECT_EQ(ReadFileBytes(volume->Path() / earlier), "first");
	}
	EXPECT_EQ(ListFolder(volume->Path()).size(), 2u);
	CFolder shm;
	if (SysOpenFolder("/dev/shm/", shm.Receive()) == 0)
	{
		EXPECT_TRUE(CFolderNames(shm.GetHandle()).TellsNamesApart());
	}
}

// A file system that makes no unnamed files (FUSE's, here ntfs-3g's) as the temporary folder:
// a package from a pipe is copied there all the same, and nothing of the copy stays.
TEST_F(OnAnNtfsVolume, TemporaryFolderWithoutUnnamedFilesKeepsNothingOfACopy)
{
	SKIP_WITHOUT_STUB(Platform::Linux);
	std::string package = ReadFileBytes(StubPath(Platform::Linux)) + payload::PayloadOf({{"a.txt", "a"}});
	payload::AppendTerminator(package);
	WriteFileBytes(dir.Path() / kPackage, package);
	const std::string folder = volume->Path().string();
	RunResult result = RunProgram({SELFPACK_TOOL, "list", "-"}, dir.Path(), [&] {
		setenv("TMPDIR", folder.c_str(), 1);
		FeedThroughAPipe(kPackage);
	});
	EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
	EXPECT_EQ(result.out, "         1  a.txt\n1 entry, 1 byte\n");
	EXPECT_EQ(DescribeDifferences({}, ListFolder(volume->Path())), "");
}

// A package made on a volume that makes no unnamed files, new and then rebuilt: written under a
// temporary name, it takes its own only whole, and nothing of it is left beside; a file made
// under a new package's name meanwhile is kept.
TEST_F(OnAnNtfsVolume, PackageOutputWithoutUnnamedFilesTakesItsNameOnlyWhole)
{
	MakeFolder(dir.Path(), {{"a.txt", "a"}, {"b.txt", "b"}});
	for (const std::vector<std::string>& inputs : {std::vector<std::string>{"a.txt"}, {"a.txt", "b.txt"}})
	{
		SCOPED_TRACE(inputs.size());
		std::vector<std::string> args = {SELFPACK_TOOL, "create", "--target", "linux", "-o", "pack"};
		args.insert(args.end(), inputs.begin(), inputs.end());
		ASSERT_EQ(RunProgram(args, dir.Path()).exitCode, 0);
		args[5] = "volume/pack";
		RunResult made = RunProgram(args, dir.Path());
		EXPECT_EQ(made.exitCode, 0) << made.ErrorText();
		EXPECT_EQ(DescribeDifferences({{"pack", ReadFileBytes(dir.Path() / "pack")}}, ListFolder(volume->Path())), "");
	}
	RunResult result = RunProgram({SELFPACK_TOOL, "create", "--target", "linux", "-o", "volume/new", "a.txt"},
		dir.Path(), AllowHolding, [&](int pid) {
			HeldProgram program(pid);
			if (program.HoldWhen([&] { return HasGrownFile(volume->Path(), "~sp", 1); }))
				WriteFileBytes(volume->Path() / "new", "another's");
		});
	EXPECT_EQ(result.errors,
		std::vector<std::string>{"selfpack: volume/new: not replaced: it was made while the package was written"});
	EXPECT_EQ(DescribeDifferences(
				  {{"pack", ReadFileBytes(dir.Path() / "pack")}, {"new", "another's"}}, ListFolder(volume->Path())),
		"");
}

}  // namespace
