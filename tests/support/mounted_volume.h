// MountedVolume: a volume made and mounted on dir/volume for a test's length, by a shell
// command run in dir (with the system's sbin folders on the PATH), and unmounted when the
// object goes. Mounted() is false, with why, where the command failed: the volume cannot be
// made here.
#pragma once

#include <filesystem>
#include <string>

// An NTFS volume of 16 MiB in a file, mounted through ntfs-3g, and its unmounting: a volume
// that makes no file without a name, and takes no letter case for another.
extern const char kMountNtfs[];
extern const char kUnmountFuse[];

class MountedVolume
{
public:
	// mount makes the volume and mounts it on "volume"; unmount takes it off again.
	MountedVolume(const std::filesystem::path& dir, const std::string& mount, std::string unmount);
	~MountedVolume();
	MountedVolume(const MountedVolume&) = delete;
	MountedVolume& operator=(const MountedVolume&) = delete;

	bool Mounted() const { return mounted_; }
	const std::string& Why() const { return why_; }
	const std::filesystem::path& Path() const { return mountPoint_; }

private:
	std::filesystem::path mountPoint_;
	std::string unmount_;
	bool mounted_ = false;
	std::string why_;
};
