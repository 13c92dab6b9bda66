// Room on small volumes of each kind that can be made here. Where the file system punches
// holes (tmpfs, as ext4, XFS and btrfs), the staging file gives back what the extraction has
// passed, and a package needs free room for little more than its payload once; where it cannot
// (NTFS through ntfs-3g, FAT, and every volume under wine, whose FSCTL_SET_ZERO_DATA fails),
// it needs room for the payload twice. With less the run fails with one line, and nothing is
// lost: no part of the entry stays, the old file of its name keeps its content, the staging
// file is gone and the package is whole.
//
// The volumes are mounted, which needs root (and, for FAT, a kernel that mounts it from a
// loop device); a volume that cannot be made here skips its cases.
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
	Fat
};

const char* VolumeName(Volume volume)
{
	switch (volume)
	{
	case Volume::Tmpfs: return "Tmpfs";
	case Volume::NtfsThroughNtfs3g: return "Ntfs3g";
	case Volume::Fat: return "Fat";
	}
	return "";
}

const std::uint64_t kMiB = 1024 * 1024;
// Four of the pieces the staging file gives back, so that giving back shows.
const std::uint64_t kPayloadContent = 16 * kMiB;
// What a volume holds beside the package and the room left for the run.
const std::uint64_t kVolumeSize = 64 * kMiB;

// The command that makes a volume of the kind and mounts it on "volume".
std::string MountCommand(Volume volume)
{
	const std::string size = std::to_string(kVolumeSize / kMiB) + "M";
	switch (volume)
	{
	case Volume::Tmpfs: return "mount -t tmpfs -o size=" + size + " tmpfs volume";
	case Volume::NtfsThroughNtfs3g:
		return "truncate -s " + size + " volume.img && mkntfs -F -f -q volume.img 2>/dev/null && " +
			"ntfs-3g volume.img volume";
	case Volume::Fat:
		return "truncate -s " + size + " volume.img && mkfs.fat -F 32 volume.img >/dev/null && " +
			"mount -o loop volume.img volume";
	}
	return "false";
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

struct RoomCase
{
	Platform platform;
	Volume volume;
	std::uint64_t room;  // free beside the package and the old file
	bool extracted;      // else one line and the folder as before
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

TEST_P(Room, TheFallbackNeedsThePayloadTwiceAndLosesNothing)
{
	const RoomCase& c = GetParam();
	SKIP_WITHOUT_STUB(c.platform);
	TempDir dir;
	MountedVolume volume(dir.Path(), MountCommand(c.volume), "umount volume");
	if (!volume.Mounted())
		GTEST_SKIP() << "no " << VolumeName(c.volume) << " volume can be mounted here: " << volume.Why();

	std::string content(kPayloadContent, '\0');
	for (std::size_t i = 0; i < content.size(); ++i)
		content[i] = static_cast<char>(i * 7 + i / 251);
	const std::string name = c.platform == Platform::Windows ? "pack.exe" : "pack";
	const std::string package = ReadFileBytes(StubPath(c.platform)) + payload::PayloadOf({{"blob.bin", content}});
	WriteFileBytes(volume.Path() / name, package);
	fs::permissions(volume.Path() / name, fs::perms::owner_all);
	WriteFileBytes(volume.Path() / "blob.bin", "old");
	LeaveRoom(volume.Path(), c.room);
	const Folder before = ListFolder(volume.Path());

	std::vector<std::string> argv = PackageRunner(c.platform);
	argv.push_back((volume.Path() / name).string());
	RunResult result = RunProgram(argv, dir.Path());

	Folder expected = before;
	if (c.extracted)
	{
		expected["blob.bin"] = content;
		EXPECT_EQ(result.exitCode, 0) << result.ErrorText();
		EXPECT_EQ(result.errors.size(), 0u) << result.ErrorText();
	}
	else
	{
		EXPECT_EQ(result.exitCode, 1);
		ASSERT_EQ(result.errors.size(), 1u) << result.ErrorText();
		EXPECT_NE(result.FirstError().find("'blob.bin': cannot write"), std::string::npos) << result.ErrorText();
	}
	const Folder after = ListFolder(volume.Path());
	EXPECT_EQ(DescribeDifferences(expected, after), "");
}

INSTANTIATE_TEST_SUITE_P(Volumes, Room,
	testing::Values(RoomCase{Platform::Linux, Volume::Tmpfs, kOnceAndAHalf, true},
		RoomCase{Platform::Windows, Volume::Tmpfs, kTwice, true},
		RoomCase{Platform::Windows, Volume::Tmpfs, kOnceAndAHalf, false},
		RoomCase{Platform::Linux, Volume::NtfsThroughNtfs3g, kTwice, true},
		RoomCase{Platform::Linux, Volume::NtfsThroughNtfs3g, kOnceAndAHalf, false},
		RoomCase{Platform::Linux, Volume::Fat, kTwice, true},
		RoomCase{Platform::Linux, Volume::Fat, kOnceAndAHalf, false}),
	[](const testing::TestParamInfo<RoomCase>& testInfo) {
		return std::string(PlatformName(testInfo.param.platform)) + "_" + VolumeName(testInfo.param.volume) + "_" +
			(testInfo.param.extracted ? "Enough" : "TooLittle");
	});

}  // namespace
