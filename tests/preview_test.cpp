// check -C DIR against the run in DIR, entry by entry: on volumes made here (the test's own
// folder; NTFS through lowntfs-3g with Windows' names and letter case; exFAT through
// exfat-fuse), with both stubs (the Windows one under wine) and user files in the folder,
// what check foresees for each entry is what the run then does with it. Where only writing
// tells (a name the volume may refuse), check says so, and the run may go either way.
// Skipped where FUSE or a volume's tools are missing.
#include "stub/name_rule.h"
#include "support/folder.h"
#include "support/mounted_volume.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

namespace fs = std::filesystem;

namespace {

enum class Fate
{
	New,       // written under a name the folder did not hold
	Replaced,  // written over a user's file
	Skipped,   // not written, with a line
	Unknown    // check: only writing tells; the run may write it or not
};

const char* FateName(Fate fate)
{
	switch (fate)
	{
	case Fate::New: return "new";
	case Fate::Replaced: return "replaced";
	case Fate::Skipped: return "skipped";
	case Fate::Unknown: return "unknown";
	}
	return "?";
}

// The volumes, each made on "volume" in the test's folder; none: the test's folder itself.
const char kNtfsWithWindowsNames[] = "truncate -s 8M volume.img && mkntfs -F -f -q volume.img && "
									 "lowntfs-3g -o windows_names,ignore_case volume.img volume";
const char kNtfs[] = "truncate -s 8M volume.img && mkntfs -F -f -q volume.img && ntfs-3g volume.img volume";
const char kTmpfs[] = "mount -t tmpfs -o size=8m tmpfs volume";
const char kBtrfs[] = "truncate -s 128M volume.img && mkfs.btrfs -q volume.img && mount -o loop volume.img volume";
const char kXfs[] = "truncate -s 320M volume.img && mkfs.xfs -q volume.img && mount -o loop volume.img volume";
// exfat-fuse run by root mounts block devices only: a loop device over the image.
const char kExfat[] = "truncate -s 8M volume.img && mkfs.exfat volume.img >/dev/null && "
					  "losetup -f --show volume.img >loop && "
					  "{ mount.exfat-fuse $(cat loop) volume 2>&1 || { losetup -d $(cat loop); false; }; }";

struct PreviewRow
{
	const char* name;   // Windows rows say so, to wait for wine
	const char* mount;  // the volume's command, or null
	const char* unmount;
	Platform target;  // the package's
	Platform tool;    // the checking selfpack's
	Folder before;    // beside the package
	payload::Entries entries;
	std::map<std::string, Fate> fates;  // of each entry, as check foresees it
	bool othersFolder = false;          // check and run in a folder of mode 0555, as another user
	const char* package = nullptr;      // the package's name, "pkg" or "pkg.exe" by default
	const char* startedAs = nullptr;    // the name check and the run are given, by default that
	const char* readOnly = nullptr;     // a file of before made read-only
};

void PrintTo(const PreviewRow& row, std::ostream* os)
{
	*os << row.name;
}

// The fate check's lines give each entry: a line of the entry's quoted name behind the
// package's, a warning of what it replaces, or none for a new name.
std::map<std::string, Fate> FatesForeseen(const std::vector<std::string>& lines, const std::string& package)
{
	std::map<std::string, Fate> fates;
	for (std::string line : lines)
	{
		if (line.find("the run would write nothing") != std::string::npos)
			fates[""] = Fate::Skipped;
		const std::string prefix = "selfpack: " + package + ": ";
		if (line.compare(0, prefix.size(), prefix) != 0)
			continue;
		line.erase(0, prefix.size());
		if (line.compare(0, 9, "warning: ") == 0)
			line.erase(0, 9);
		const std::size_t end = line.find("': ");
		if (line.empty() || line[0] != '\'' || end == std::string::npos)
			continue;
		const std::string name = line.substr(1, end - 1);
		const std::string verdict = line.substr(end + 3);
		if (verdict.compare(0, 13, "would replace") == 0)
			fates[name] = Fate::Replaced;
		else if (verdict.compare(0, 4, "may ") == 0)
			fates[name] = Fate::Unknown;
		else if (verdict.compare(0, 16, "would be skipped") == 0 || verdict.compare(0, 20, "could not be written") == 0)
			fates[name] = Fate::Skipped;
	}
	return fates;
}

// What the run did with the entry: skipped where a line names it or no file of its name in any
// letter case is there; else replaced where a user's file of that name lost its content, or new.
Fate FateOfRun(
	const std::string& entry, const std::vector<std::string>& lines, const Folder& before, const Folder& after)
{
	for (const std::string& line : lines)
		if (line.find("'" + entry + "': ") != std::string::npos)
			return Fate::Skipped;
	for (const auto& [name, content] : before)
	{
		const auto now = after.find(name);
		if (NamesMatchIgnoringCase(name.c_str(), entry.c_str()) && (now == after.end() || now->second != content))
			return Fate::Replaced;
	}
	for (const auto& [name, content] : after)
		if (NamesMatchIgnoringCase(name.c_str(), entry.c_str()))
			return Fate::New;
	return Fate::Skipped;
}

class CheckInAFolder : public testing::TestWithParam<PreviewRow>
{
};

TEST_P(CheckInAFolder, ForeseesWhatTheRunDoes)
{
	const PreviewRow& row = GetParam();
	SKIP_WITHOUT_STUB(row.target);
	const std::string tool = row.tool == Platform::Linux ? SELFPACK_TOOL : SELFPACK_WINDOWS_TOOL;
	if (tool.empty())
		GTEST_SKIP() << "the build made no Windows tool";
	TempDir dir;
	std::optional<MountedVolume> volume;
	if (row.mount != nullptr)
	{
		if (!fs::exists("/dev/fuse"))
			GTEST_SKIP() << "no FUSE";
		volume.emplace(dir.Path(), row.mount, row.unmount);
		if (!volume->Mounted())
			GTEST_SKIP() << "no such volume here: " << volume->Why();
	}
	const fs::path folder = volume ? volume->Path() : dir.Path() / "run";
	fs::create_directories(folder);
	MakeFolder(folder, row.before);
	if (row.readOnly != nullptr)
		fs::permissions(folder / row.readOnly, fs::perms::owner_read);
	const std::string package = row.package != nullptr ? row.package
		: row.target == Platform::Linux                ? "pkg"
													   : "pkg.exe";
	const std::string startedAs = row.startedAs != nullptr ? row.startedAs : package;
	std::string bytes = ReadFileBytes(StubPath(row.target)) + payload::PayloadOf(row.entries);
	payload::AppendTerminator(bytes);
	WriteFileBytes(folder / package, bytes);
	fs::permissions(folder / package, fs::perms::owner_all);
	Folder before = ListTree(folder);
	// Root writes anywhere: nobody, whom the mode keeps out, stands in for the other user.
	std::vector<std::string> asUser;
	if (row.othersFolder)
	{
		const fs::perms readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
			fs::perms::others_read | fs::perms::others_exec;
		fs::permissions(folder, readable);
		fs::permissions(folder / package, readable);
		fs::permissions(folder.parent_path(), fs::perms::others_exec, fs::perm_options::add);
		if (geteuid() == 0)
			asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
		else
			fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
	}

	const std::vector<std::string> checker = PackageRunner(row.tool);
	std::vector<std::string> check = asUser;
	check.insert(check.end(), checker.begin(), checker.end());
	check.insert(check.end(), {tool, "check", "-C", ".", startedAs});
	RunResult checked = RunProgram(check, folder);
	for (std::string& line : checked.errors)
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
	ASSERT_EQ(DescribeDifferences(before, ListTree(folder)), "") << "check changed the folder";
	const std::vector<std::string> runner = PackageRunner(row.target);
	std::vector<std::string> run = asUser;
	run.insert(run.end(), runner.begin(), runner.end());
	run.push_back((folder / startedAs).string());
	RunResult ran = RunProgram(run, folder);
	const Folder after = ListTree(folder);
	fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);

	const std::map<std::string, Fate> foreseen = FatesForeseen(checked.errors, startedAs);
	bool anyUnknown = false;
	bool anySkipped = false;
	for (const auto& [name, content] : row.entries)
	{
		SCOPED_TRACE(name);
		const auto found = foreseen.find(name);
		const auto whole = foreseen.find("");
		const Fate fate = found != foreseen.end() ? found->second : whole != foreseen.end() ? whole->second : Fate::New;
		EXPECT_STREQ(FateName(fate), FateName(row.fates.at(name))) << checked.ErrorText();
		const Fate done = FateOfRun(name, ran.errors, before, after);
		if (fate != Fate::Unknown)
		{
			EXPECT_STREQ(FateName(done), FateName(fate)) << ran.ErrorText();
		}
		anyUnknown = anyUnknown || fate == Fate::Unknown;
		anySkipped = anySkipped || done == Fate::Skipped;
	}
	// Exit 0 of check is the run's exit 0 foreseen; an unknown is no proof.
	EXPECT_EQ(ran.exitCode, anySkipped ? 1 : 0) << ran.ErrorText();
	EXPECT_EQ(checked.exitCode, anySkipped || anyUnknown ? 1 : 0) << checked.ErrorText();
}

const std::string k84Kanji = [] {
	std::string name;
	for (int i = 0; i < 84; ++i)
		name += "\xe6\xbc\xa2";
	return name + ".txt";
}();

INSTANTIATE_TEST_SUITE_P(Volumes, CheckInAFolder,
	testing::Values(
		// A Windows package's run folds letter case wherever it runs: the user's README.TXT is
		// the entry's file, here too.
		PreviewRow{"WindowsPackageOverAUsersFile", nullptr, nullptr, Platform::Windows, Platform::Linux,
			{{"README.TXT", "mine"}}, {{"ReadMe.txt", "new"}, {"b.txt", "b"}},
			{{"ReadMe.txt", Fate::Replaced}, {"b.txt", Fate::New}}},
		PreviewRow{"WindowsPackageOverAUsersFileOnExfat", kExfat, "umount volume; losetup -d $(cat loop)",
			Platform::Windows, Platform::Linux, {{"README.TXT", "mine"}}, {{"ReadMe.txt", "new"}},
			{{"ReadMe.txt", Fate::Replaced}}},
		PreviewRow{"WindowsPackageOverAUsersFileOnNtfs", kNtfs, kUnmountFuse, Platform::Windows, Platform::Linux,
			{{"README.TXT", "mine"}}, {{"ReadMe.txt", "new"}}, {{"ReadMe.txt", Fate::Replaced}}},
		PreviewRow{"WindowsPackageOverAUsersFileOnTmpfs", kTmpfs, "umount volume", Platform::Windows, Platform::Linux,
			{{"README.TXT", "mine"}}, {{"ReadMe.txt", "new"}}, {{"ReadMe.txt", Fate::Replaced}}},
		PreviewRow{"WindowsPackageOverAUsersFileOnBtrfs", kBtrfs, "umount volume", Platform::Windows, Platform::Linux,
			{{"README.TXT", "mine"}}, {{"ReadMe.txt", "new"}}, {{"ReadMe.txt", Fate::Replaced}}},
		PreviewRow{"WindowsPackageOverAUsersFileOnXfs", kXfs, "umount volume", Platform::Windows, Platform::Linux,
			{{"README.TXT", "mine"}}, {{"ReadMe.txt", "new"}}, {{"ReadMe.txt", Fate::Replaced}}},
		// Names the volume may refuse, which only writing tells; and entries the volume takes for
		// one, of which the run writes the first.
		PreviewRow{"LinuxPackageOnNtfsWithWindowsNames", kNtfsWithWindowsNames, kUnmountFuse, Platform::Linux,
			Platform::Linux, {},
			{{"a:b", "1"}, {"aux.txt", "2"}, {"trail ", "3"}, {"i", "4"}, {"I", "5"}, {"Makefile", "6"},
				{"makefile", "7"}},
			{{"a:b", Fate::Unknown}, {"aux.txt", Fate::Unknown}, {"trail ", Fate::Unknown}, {"i", Fate::New},
				{"I", Fate::Skipped}, {"Makefile", Fate::New}, {"makefile", Fate::Skipped}}},
		PreviewRow{"LinuxPackageOnExfat", kExfat, "umount volume; losetup -d $(cat loop)", Platform::Linux,
			Platform::Linux, {{"Makefile", "mine"}},
			{{"q?.txt", "1"}, {"x.", "2"}, {"\xcf\x83", "3"}, {"\xce\xa3", "4"}, {"Makefile", "5"}, {"makefile", "6"}},
			{{"q?.txt", Fate::Unknown}, {"x.", Fate::Unknown}, {"\xcf\x83", Fate::New}, {"\xce\xa3", Fate::Skipped},
				{"Makefile", Fate::Replaced}, {"makefile", Fate::Skipped}}},
		// A folder the run may not write: it stops at the staging file, writing nothing.
		PreviewRow{"LinuxPackageInAFolderOthersMayNotWrite", nullptr, nullptr, Platform::Linux, Platform::Linux, {},
			{{"a.txt", "1"}}, {{"a.txt", Fate::Skipped}}, true},
		// Started by its short name, wine's for this one, the package is still the file of its
		// long name, which no entry may take.
		PreviewRow{"WindowsToolOnAPackageByItsShortName", nullptr, nullptr, Platform::Windows, Platform::Windows, {},
			{{"Long Package Name.exe", "1"}, {"b.txt", "2"}},
			{{"Long Package Name.exe", Fate::Skipped}, {"b.txt", Fate::New}}, false, "Long Package Name.exe",
			"LONG~CMJ.EXE"},
		// Letters that NTFS's table keeps apart and wine's joins (Georgian, Cherokee): only the
		// run tells.
		PreviewRow{"WindowsPackageOfLettersWineFolds", nullptr, nullptr, Platform::Windows, Platform::Linux, {},
			{{"\xe1\x83\x90.txt", "1"}, {"\xe1\xb2\x90.txt", "2"}, {"\xea\xad\xb0.txt", "3"},
				{"\xe1\x8e\xa0.txt", "4"}},
			{{"\xe1\x83\x90.txt", Fate::New}, {"\xe1\xb2\x90.txt", Fate::Unknown}, {"\xea\xad\xb0.txt", Fate::New},
				{"\xe1\x8e\xa0.txt", Fate::Unknown}}},
		// A read-only file, which Windows keeps, and so does the Windows stub under wine.
		PreviewRow{"WindowsPackageOverAReadOnlyFile", nullptr, nullptr, Platform::Windows, Platform::Linux,
			{{"old.txt", "old"}}, {{"old.txt", "1"}, {"b.txt", "2"}},
			{{"old.txt", Fate::Skipped}, {"b.txt", Fate::New}}, false, nullptr, nullptr, "old.txt"},
		// Under wine a name past 255 bytes of UTF-8 meets the host's volume, which only writing
		// tells.
		// A file whose name is a folder an earlier entry's path makes: the run cannot write it.
		PreviewRow{"LinuxPackageOfAFileWhereAFolderIsMade", nullptr, nullptr, Platform::Linux, Platform::Linux, {},
			{{"sub/x", "x"}, {"sub", "y"}, {"a/b/c", "c"}, {"a/b", "b"}, {"b.txt", "b"}},
			{{"sub/x", Fate::New}, {"sub", Fate::Skipped}, {"a/b/c", Fate::New}, {"a/b", Fate::Skipped},
				{"b.txt", Fate::New}}},
		// One folder in two letter cases, as a Windows run meets it, and a file over it.
		PreviewRow{"WindowsPackageOfOneFolderInTwoCases", nullptr, nullptr, Platform::Windows, Platform::Linux, {},
			{{"Sub/x", "x"}, {"sub/y", "y"}, {"SUB", "z"}},
			{{"Sub/x", Fate::New}, {"sub/y", Fate::New}, {"SUB", Fate::Skipped}}},
		PreviewRow{"WindowsToolOnANamePastWines255Bytes", nullptr, nullptr, Platform::Windows, Platform::Windows, {},
			{{k84Kanji, "1"}, {"b.txt", "2"}}, {{k84Kanji, Fate::Unknown}, {"b.txt", Fate::New}}}),
	[](const testing::TestParamInfo<PreviewRow>& row) { return std::string(row.param.name); });

}  // namespace
