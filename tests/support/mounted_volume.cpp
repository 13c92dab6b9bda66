/*
 * Runs the mount command through a shell when the object is made, keeps its exit code and error
 * text as the outcome, and runs the unmount command on destruction.
 */
#include "support/mounted_volume.h"

#include "support/run_program.h"

namespace {

RunResult Shell(const std::string& command, const std::filesystem::path& dir)
{
	return RunProgram({"sh", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command}, dir);
}

}  // namespace

const char kMountNtfs[] = "truncate -s 16M volume.img && mkntfs -F -f -q volume.img && ntfs-3g volume.img volume";
const char kUnmountFuse[] = "fusermount -u volume";

MountedVolume::MountedVolume(const std::filesystem::path& dir, const std::string& mount, std::string unmount)
	: mountPoint_(dir / "volume"), unmount_(std::move(unmount))
{
	std::filesystem::create_directory(mountPoint_);
	RunResult made = Shell(mount, dir);
	mounted_ = made.exitCode == 0;
	why_ = made.ErrorText();
}

MountedVolume::~MountedVolume()
{
	// The parent path is the dir of the constructor, where the relative name "volume" in the
	// command resolves.
	if (mounted_)
		Shell(unmount_, mountPoint_.parent_path());
}
