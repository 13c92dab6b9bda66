// Room on small volumes of each kind that can be made here. Where the file system punches
// holes (tmpfs, as ext4, XFS and btrfs), the staging file gives back what the extraction has
// passed, and a package needs free room for little more than its payload once; where it cannot
// (NTFS through ntfs-3g, FAT, exFAT, and every volume under wine, whose FSCTL_SET_ZERO_DATA
// fails), it needs room for the payload twice. With less, each entry that finds no room fails
// with one line, and nothing is lost: no part of it stays, the old file of its name keeps its
// content, the staging file is gone and the package is whole. FAT through fusefat now and then
// gives back zeros for some of what the run staged, which the run finds and says, writing none
// of the entries they fall in.
//
// The volumes are mounted, which needs root (and, for FAT, a kernel that mounts it from a
// loop device; for exFAT, a loop device); a volume that cannot be made here skips its cases.
#include "archive/payload.h"
#include "support/folder.h"
#include "support/mounted_volume.h"
#include "support/run_program.h"
#include "support/stubs.h"
#include "support/temp_dir.h"
#include "tools/selfpack/payload_writer.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum class Volume
{
	Tmpfs,
	NtfsThroughNtfs3g,
	NtfsThroughLowntfs3g,
	Fat,
	FatThroughFusefat,
	ExfatThroughFuse
};

const char* VolumeName(Volume volume)
{
	switch (volume)
	{
	case Volume::Tmpfs: return "Tmpfs";
	case Volume::NtfsThroughNtfs3g: return "Ntfs3g";
	case Volume::NtfsThroughLowntfs3g: return "Lowntfs3g";
	case Volume::Fat: return "Fat";
	case Volume::FatThroughFusefat: return "Fusefat";
	case Volume::ExfatThroughFuse: return "ExfatFuse";
	}
	return "";
}

const std::uint64_t kMiB = 1024 * 1024;
// Four entries of one piece each of those the staging file gives back, so that giving back
// shows, and that a volume can run out of room between two entries or inside one.
const int kEntries = 4;
const std::uint64_t kEntryContent = 4 * kMiB;
const std::uint64_t kPayloadContent = kEntries * kEntryContent;
// What a volume holds beside the package and the room left for the run.
const std::uint64_t kVolumeSize = 64 * kMiB;

// The commands that make a volume of the kind and mount it on "volume", and take it off.
std::pair<std::string, std::string> MountCommands(Volume volume)
{
	const std::string image = "truncate -s " + std::to_string(kVolumeSize / kMiB) + "M volume.img && ";
	// exfat-fuse run by root mounts block devices only: a loop device over the image.
	const std::string loop = "losetup -f --show volume.img >loop && ";
	switch (volume)
	{
	case Volume::Tmpfs:
		return {"mount -t tmpfs -o size=" + std::to_string(kVolumeSize) + " tmpfs volume", "umount volume"};
	case Volume::NtfsThroughNtfs3g:
	case Volume::NtfsThroughLowntfs3g:
		return {image + "mkntfs -F -f -q volume.img 2>/dev/null && " +
				(volume == Volume::NtfsThroughNtfs3g ? "ntfs-3g" : "lowntfs-3g") + " volume.img volume",
			"umount volume"};
	case Volume::Fat:
		return {image + "mkfs.fat -F 32 volume.img >/dev/null && mount -o loop volume.img volume", "umount volume"};
	case Volume::FatThroughFusefat:
		return {image + "mkfs.fat -F 32 volume.img >/dev/null && fusefat -o rw+ volume.img volume >/dev/null",
			kUnmountFuse};
	case Volume::ExfatThroughFuse:
		return {image + "mkfs.exfat volume.img >/dev/null && " + loop +
				"{ mount.exfat-fuse $(cat loop) volume 2>&1 || { losetup -d $(cat loop); false; }; }",
			"umount volume; losetup -d $(cat loop)"};
	}
	return {"false", ""};
}

std::uint64_t FreeRoom(const fs::path& dir)
{
	struct statvfs info = {};
	return statvfs(dir.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize : 0;
}

// Takes all but room bytes of the volume's free room with a file of that name.
void LeaveRoom(const fs::path& dir, std::uint64_t room)
{
	const std::uint64_t free = FreeRoom(dir);
	ASSERT_GT(free, room);
	WriteFileBytes(dir / "ballast", std::string(free - room, '\xff'));
}

enum class Outcome
{
	Extracted,     // exit 0, every entry written
	RoomRanOut,    // exit 1, some entries written and the others not, one line each
	ReadBackWrong  // the volume may give back other bytes than it took, now and then: the
				   // entries they fall in are not written, exit 1
};

const char* OutcomeName(Outcome outcome)
{
	switch (outcome)
	{
	case Outcome::Extracted: return "Enough";
	case Outcome::RoomRanOut: return "TooLittle";
	case Outcome::ReadBackWrong: return "ReadBackWrong";
	}
	return "";
}

struct RoomCase
{
	Platform platform;
	Volume volume;
	std::uint64_t room;  // free beside the package and the old file
	Outcome outcome;
};

void PrintTo(const RoomCase& c, std::ostream* out)
{
	*out << PlatformName(c.platform) << " on " << VolumeName(c.volume) << " with " << c.room / kMiB << " MiB";
}

// Room for the payload twice, with a little for the file system's own records; and room for
// half as much again, enough where the staging file gives back what was passed.
const std::uint64_t kTwice = 2 * kPayloadContent + kMiB;
const std::uint64_t kOnceAndAHalf = kPayloadContent * 3 / 2;

class Room : public testing::TestWithParam<RoomCase>
{
};

std::string EntryName(int n)
{
	return "e" + std::to_string(n + 1) + ".bin";
}

// Whatever the volume answers, an entry is on it whole under its own name, or nothing of it is
// and one line says so, and the old file of its name keeps its content; the staging file and
// the temporaries are gone, and the package is whole.
TEST_P(Room, TheFallbackNeedsThePayloadTwiceAndLosesNothing)
{
	const RoomCase& c = GetParam();
	SKIP_WITHOUT_STUB(c.platform);
	TempDir dir;
	const auto [mount, unmount] = MountCommands(c.volume);
	MountedVolume volume(dir.Path(), mount, unmount);
	if (!volume.Mounted())
		GTEST_SKIP() << "no " << VolumeName(c.volume) << " volume can be mounted here: " << volume.Why();

	payload::Entries entries;
	for (int n = 0; n < kEntries; ++n)
	{
		std::string content(kEntryContent, '\0');
		for (std::size_t i = 0; i < content.size(); ++i)
			content[i] = static_cast<char>(i * 7 + i / 251 + n);
		entries.emplace_back(EntryName(n), content);
	}
	std::string payload = payload::PayloadOf(entries);
	payload::AppendTerminator(payload);
	const std::string name = c.platform == Platform::Windows ? "pack.exe" : "pack";
	WriteFileBytes(volume.Path() / name,
		payload::StatedPackage(
			ReadFileBytes(StubPath(c.platform)), payload, payload::IntegrityRecordOf(payload, entries)));
	// fusefat keeps no modes, and every file may run there.
	std::error_code modeless;
	fs::permissions(volume.Path() / name, fs::perms::owner_all, modeless);
	// The last entry replaces a file, which is held until the end.
	const std::string replaced = EntryName(kEntries - 1);
	WriteFileBytes(volume.Path() / replaced, "old");
	// fusefat tells no free room; it gives back zeros before room could matter.
	if (c.outcome != Outcome::ReadBackWrong)
		LeaveRoom(volume.Path(), c.room);
	const Folder before = ListFolder(volume.Path());

	std::vector<std::string> argv = PackageRunner(c.platform);
	argv.push_back((volume.Path() / name).string());
	RunResult result = RunProgram(argv, dir.Path());

	// Each entry that no line names is written; none is named twice. Beside those, only a
	// volume that gives back other bytes has a line: of entries that end before the payload.
	Folder expected = before;
	std::size_t failed = 0;
	for (const auto& [entry, content] : entries)
	{
		const std::string why = c.outcome == Outcome::ReadBackWrong ? "" : ": cannot write";
		std::size_t lines = 0;
		for (const std::string& error : result.errors)
			lines += error.find("'" + entry + "'" + why) != std::string::npos ? 1 : 0;
		EXPECT_LE(lines, 1u) << result.ErrorText();
		if (lines == 0)
			expected[entry] = content;
		failed += lines;
	}
	std::size_t others = result.errors.size() - failed;
	if (c.outcome == Outcome::ReadBackWrong)
	{
		for (const std::string& error : result.errors)
			others -= error.find("the entries read back from it end at byte") != std::string::npos ? 1 : 0;
	}
	EXPECT_EQ(others, 0u) << result.ErrorText();
	if (c.outcome == Outcome::Extracted)
	{
		EXPECT_EQ(failed, 0u) << result.ErrorText();
	}
	else if (c.outcome == Outcome::RoomRanOut)
	{
		EXPECT_GT(failed, 0u) << "the room was enough";
	}
	EXPECT_EQ(result.exitCode, result.errors.empty() ? 0 : 1) << result.ErrorText();
	const Folder after = ListFolder(volume.Path());
	EXPECT_EQ(DescribeDifferences(expected, after), "");
}

INSTANTIATE_TEST_SUITE_P(Volumes, Room,
	testing::Values(RoomCase{Platform::Linux, Volume::Tmpfs, kOnceAndAHalf, Outcome::Extracted},
		RoomCase{Platform::Linux, Volume::Tmpfs, kPayloadContent + kEntryContent / 2, Outcome::RoomRanOut},
		RoomCase{Platform::Windows, Volume::Tmpfs, kTwice, Outcome::Extracted},
		RoomCase{Platform::Windows, Volume::Tmpfs, kOnceAndAHalf, Outcome::RoomRanOut},
		RoomCase{Platform::Linux, Volume::NtfsThroughNtfs3g, kTwice, Outcome::Extracted},
		RoomCase{Platform::Linux, Volume::NtfsThroughNtfs3g, kOnceAndAHalf, Outcome::RoomRanOut},
		RoomCase{Platform::Windows, Volume::NtfsThroughNtfs3g, kTwice, Outcome::Extracted},
		RoomCase{Platform::Windows, Volume::NtfsThroughNtfs3g, kOnceAndAHalf, Outcome::RoomRanOut},
		RoomCase{Platform::Linux, Volume::NtfsThroughLowntfs3g, kTwice, Outcome::Extracted},
		RoomCase{Platform::Linux, Volume::NtfsThroughLowntfs3g, kOnceAndAHalf, Outcome::RoomRanOut},
		RoomCase{Platform::Linux, Volume::Fat, kTwice, Outcome::Extracted},
		RoomCase{Platform::Linux, Volume::Fat, kOnceAndAHalf, Outcome::RoomRanOut},
		RoomCase{Platform::Linux, Volume::ExfatThroughFuse, kTwice, Outcome::Extracted},
		RoomCase{Platform::Linux, Volume::ExfatThroughFuse, kOnceAndAHalf, Outcome::RoomRanOut},
		RoomCase{Platform::Windows, Volume::ExfatThroughFuse, kOnceAndAHalf, Outcome::RoomRanOut},
		RoomCase{Platform::Linux, Volume::FatThroughFusefat, kTwice, Outcome::ReadBackWrong},
		RoomCase{Platform::Windows, Volume::FatThroughFusefat, kTwice, Outcome::ReadBackWrong}),
	[](const testing::TestParamInfo<RoomCase>& testInfo) {
		return std::string(PlatformName(testInfo.param.platform)) + "_" + VolumeName(testInfo.param.volume) + "_" +
			OutcomeName(testInfo.param.outcome);
	});

}  // namespace
