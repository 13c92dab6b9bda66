#include "atomic_output.h"

#include "framework/afx.h"
#include "stub/folder.h"
#include "stub/output_file.h"
#include "tools/selfpack/commands.h"
#include "tools/selfpack/text.h"

#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace selfpack {

namespace {

// Large enough that a write's own cost vanishes beside its bytes; small enough that the pages
// of the buffer are few: a create of 1,800 small files (1.6 MB in all) took 29 ms with 1 MiB,
// most of the difference in faulting its pages in, and 25 ms with 256 KiB.
const std::size_t kGatherSize = 256 * 1024;
// The path of the file the open file is, as the system names it now.
std::string PathOfOpenFile(SysFile file, int& error)
{
	std::string path(256, '\0');
	for (;;)
	{
		std::size_t length = 0;
		error = SysGetFilePath(file, path.data(), path.size(), &length);
		if (error != 0)
			return "";
		if (length < path.size())
			return path.substr(0, length);
		path.resize(2 * path.size());
	}
}

}  // namespace

AtomicOutput::AtomicOutput(std::string path) : path_(std::move(path)), destination_(path_)
{
	pending_.reserve(kGatherSize);
	if (path_ == "-")
	{
		path_ = "standard output";
		file_ = SysStandardOutput();
		straight_ = true;
	}
	else
	{
		int error = SysOpenForWrite(path_.c_str(), &target_);
		if (SysErrorIsDirectory(error))
			throw Error(DisplayName(path_) + ": the output is a directory (give the package's own name)");
		// Nothing there yet: the new file is made beside the name. Not beside a link to nothing,
		// which would have to be followed to wherever it points (cp refuses it too): that is
		// known now, before anything is written.
		std::error_code unseen;
		if (SysErrorIsNotFound(error) && fs::is_symlink(fs::symlink_status(PathOf(path_), unseen)))
			throw Error(DisplayName(path_) + ": not replaced: it is a link to nothing");
		if (SysErrorIsNotFound(error))
			return;
		if (error != 0)
			Fail("cannot open for writing", error);
		file_ = target_;
	}
	SysFileState state;
	int error = SysGetFileState(file_, &state);
	if (error != 0)
		Fail("cannot look at it", error);
	existing_ = state.identity;
	if (straight_ || !state.bRegular)
	{
		straight_ = true;
		return;
	}
	// A regular file is replaced whole, where it lies: a link to it stays a link.
	file_ = SYS_NO_FILE;
	replaces_ = true;
	destination_ = PathOfOpenFile(target_, error);
	if (error != 0)
		Fail("cannot find where it lies", error);
}

AtomicOutput::~AtomicOutput()
{
	if (!straight_ && file_ != SYS_NO_FILE)
		SysClose(file_);
	if (target_ != SYS_NO_FILE)
		SysClose(target_);
	if (!temporary_.empty())
		SysRemove(temporary_.c_str());
}

void AtomicOutput::Begin()
{
	if (straight_)
		return;
	// In the destination's directory, so that the rename cannot cross devices.
	const fs::path directory = PathOf(destination_).parent_path();
	CFolder folder;
	int error = folder.Open(directory.empty() ? "" : (TextOf(directory) + SYS_PATH_SEPARATOR).c_str());
	char name[TEMPORARY_NAME_SIZE];
	SysFolder handle = folder.GetHandle();
	// A file replaced is made its owner's alone, and given the old file's access before a byte
	// is in it: a package kept from others is never readable by them while it is rebuilt.
	if (error == 0 && replaces_)
		error = CreateUnderTemporaryName(
			[](void* context, LPCSTR temporary, SysFile* file) {
				return SysCreatePrivateIn(*static_cast<SysFolder*>(context), temporary, file);
			},
			&handle, name, &file_);
	else if (error == 0)
		error = CreateTemporaryIn(handle, name, &file_);
	// The name itself may be writable where its folder is not: what fails is the new file.
	if (error != 0 && replaces_)
		throw Error(
			SystemProblem(PathOf(path_), "cannot replace it: no new file can be made in the folder it lies in", error));
	if (error != 0)
		Fail("cannot create", error);
	temporary_ = TextOf(directory / PathOf(name));
	if (replaces_)
	{
		// As tar, zip and sed -i keep them: a package kept from others stays so when rebuilt.
		int taken = SysTakeAccessOf(file_, target_);
		if (taken != 0)
			Fail("cannot give it the mode of the file it replaces", taken);
	}
}

void AtomicOutput::Write(const void* data, std::size_t count)
{
	if (SysInterruption() != 0)
		throw Interrupted();
	if (pending_.size() + count > kGatherSize)
		Flush();
	if (count >= kGatherSize)
	{
		int error = SysWrite(file_, data, count);
		if (error != 0)
			Fail("cannot write", error);
		return;
	}
	const char* bytes = static_cast<const char*>(data);
	pending_.insert(pending_.end(), bytes, bytes + count);
}

void AtomicOutput::Flush()
{
	int error = SysWrite(file_, pending_.data(), pending_.size());
	pending_.clear();
	if (error != 0)
		Fail("cannot write", error);
}

void AtomicOutput::SetPermissions()
{
	if (straight_ || replaces_)
		return;
	std::error_code error;
	fs::perms perms = fs::status(PathOf(temporary_), error).permissions();
	fs::perms exec = fs::perms::none;
	if ((perms & fs::perms::owner_read) != fs::perms::none)
		exec |= fs::perms::owner_exec;
	if ((perms & fs::perms::group_read) != fs::perms::none)
		exec |= fs::perms::group_exec;
	if ((perms & fs::perms::others_read) != fs::perms::none)
		exec |= fs::perms::others_exec;
	if (!error)
		fs::permissions(PathOf(temporary_), exec, fs::perm_options::add, error);
	if (error)
		throw Error(DisplayName(path_) + ": cannot make it executable: " + error.message());
}

void AtomicOutput::Commit()
{
	if (SysInterruption() != 0)
		throw Interrupted();
	Flush();
	if (straight_)
		return;
	// A crash after the rename must not leave the name without its content.
	int error = SysFlushToDisk(file_);
	int closeError = SysClose(file_);
	file_ = SYS_NO_FILE;
	if (error == 0)
		error = closeError;
	if (error != 0)
		Fail("cannot write", error);
	// A sync takes seconds, in which a user may well ask the run to stop: then nothing is
	// replaced. Once the rename has begun the package is in place, and the run has done its job.
	if (SysInterruption() != 0)
		throw Interrupted();
	// Windows renames nothing over a file that is open.
	if (target_ != SYS_NO_FILE)
		SysClose(std::exchange(target_, SYS_NO_FILE));
	// Where nothing was, nothing is replaced: not a file, nor a link, made meanwhile.
	error = replaces_ ? SysRenameOver(temporary_.c_str(), destination_.c_str())
					  : SysRenameNew(temporary_.c_str(), destination_.c_str());
	if (SysErrorIsExists(error))
		throw Error(DisplayName(path_) + ": not replaced: it was made while the package was written");
	if (error != 0)
		Fail("cannot rename the finished file into place", error);
	temporary_.clear();
}

void AtomicOutput::Fail(const char* what, int error) const
{
	if (file_ == SysStandardOutput() && SysErrorIsBrokenPipe(error))
		throw OutputClosed();
	throw Error(SystemProblem(PathOf(path_), what, error));
}

}  // namespace selfpack
