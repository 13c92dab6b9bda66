/*
 * Settles which stub a package is built on and for which target. The constructor only notes the
 * request, with a provisional target; Open picks the path, opens and checks the file, then lets
 * the stub's own target fill in or contradict the request. Path, record and final target hold only
 * after Open, whose handle Identity asks.
 */
#include "tools/selfpack/create_stub.h"

#include "framework/afxwin.h"
#include "tools/selfpack/text.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace selfpack {

namespace {

const char* TargetName(Target target)
{
	return target == Target::Windows ? "Windows" : "Linux";
}

// The target's stub beside the tool or installed; raises Error, naming both places, when
// neither has it.
std::string FindStub(Target target)
{
	const char* name = target == Target::Windows ? "selfpack-stub-windows.exe" : "selfpack-stub-linux";
	fs::path toolDir = PathOf(static_cast<LPCSTR>(AfxGetModulePath())).parent_path();
	// A tool in /usr/bin looks there first, then in /usr/lib/selfpack.
	const fs::path candidates[] = {toolDir / name, toolDir.parent_path() / "lib" / "selfpack" / name};
	for (const fs::path& candidate : candidates)
	{
		std::error_code ignored;
		if (fs::is_regular_file(candidate, ignored))
			return TextOf(candidate);
	}
	throw Error(std::string("no ") + TargetName(target) + " stub in " + DisplayPath(candidates[0]) + " or " +
		DisplayPath(candidates[1]) + " (give one with --stub FILE)");
}

}  // namespace

PackageStub::PackageStub(const std::optional<Target>& asked) : asked_(asked), target_(asked.value_or(Target::Windows))
{
}

void PackageStub::Open(const std::string& given)
{
	path_ = given.empty() ? FindStub(target_) : given;
	OpenForReading(file_, path_);
	record_ = CheckStub(file_, path_);
	const std::optional<Target> stubTarget = StubTarget(file_);
	// Without --target, a Linux stub turns the provisional Windows into Linux. A stub that tells
	// no target passes either way and leaves target_ alone.
	if (stubTarget && !asked_)
		target_ = *stubTarget;
	else if (stubTarget && *stubTarget != target_)
		throw Error(DisplayName(path_) + ": a stub for " + TargetName(*stubTarget) + ", not for --target " +
			(target_ == Target::Windows ? "windows" : "linux"));
}

std::optional<SysFileIdentity> PackageStub::Identity() const
{
	SysFileIdentity identity{};
	if (SysGetFileIdentity(file_.GetHandle(), &identity) != 0)
		return std::nullopt;
	return identity;
}

}  // namespace selfpack
