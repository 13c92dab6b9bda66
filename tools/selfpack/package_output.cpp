#include "package_output.h"

#include "archive/tree.h"
#include "stub/writer_calls.h"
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
// A new package is a program, to be run by whoever may read it (less the umask, as a linker
// makes its output).
const DWORD kNewPackageMode = 0777;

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

PackageOutput::PackageOutput(std::string path) : path_(std::move(path)), destination_(path_)
{
	pending_.reserve(kGatherSize);
	SysFile opened = SYS_NO_FILE;
	if (path_ == "-")
	{
		path_ = "standard output";
		opened = straightFile_ = SysStandardOutput();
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
		opened = target_;
	}
	SysFileState state;
	int error = SysGetFileState(opened, &state);
	if (error != 0)
		Fail("cannot look at it", error);
	existing_ = state.identity;
	if (straight_ || !state.bRegular)
	{
		straightFile_ = opened;
		straight_ = true;
		return;
	}
	// A regular file is replaced whole, where it lies: a link to it stays a link.
	replaces_ = true;
	destination_ = PathOfOpenFile(target_, error);
	if (error != 0)
		Fail("cannot find where it lies", error);
}

PackageOutput::~PackageOutput()
{
	if (target_ != SYS_NO_FILE)
		SysClose(target_);
}

void PackageOutput::Begin()
{
	if (straight_)
		return;
	// In the destination's folder, so that the rename cannot cross devices.
	const fs::path destination = PathOf(destination_);
	const fs::path directory = destination.parent_path();
	int error = folder_.Open(directory.empty() ? "" : (TextOf(directory) + SYS_PATH_SEPARATOR).c_str());
	if (error == 0)
	{
		file_.emplace(folder_.GetHandle(), TextOf(destination.filename()).c_str());
		file_->SetWhole(replaces_);
		// A file replaced keeps the mode of the old one, which it takes.
		if (!replaces_)
		{
			ENTRY_ATTRIBUTES attributes = NoEntryAttributes();
			attributes.nMode = kNewPackageMode;
			file_->SetAttributes(attributes);
		}
		file_->Write(nullptr, 0);
		error = file_->GetError();
	}
	// The name itself may be writable where its folder is not: what fails is the new file, or
	// its taking of the old one's mode and group.
	if (error != 0 && replaces_)
		throw Error(SystemProblem(PathOf(path_),
			file_ && file_->WasMade() ? "cannot replace it: the new file cannot take the old one's mode and group"
									  : "cannot replace it: no new file can be made in the folder it lies in",
			error));
	if (error != 0)
		Fail("cannot create", error);
}

void PackageOutput::Write(const void* data, std::size_t count)
{
	if (SysInterruption() != 0)
		throw Interrupted();
	if (pending_.size() + count > kGatherSize)
		Flush();
	if (count >= kGatherSize)
	{
		WriteThrough(data, count);
		return;
	}
	const char* bytes = static_cast<const char*>(data);
	pending_.insert(pending_.end(), bytes, bytes + count);
}

void PackageOutput::Flush()
{
	WriteThrough(pending_.data(), pending_.size());
	pending_.clear();
}

void PackageOutput::WriteThrough(const void* data, std::size_t count)
{
	int error = 0;
	if (straight_)
		error = SysWrite(straightFile_, data, count);
	else
	{
		file_->Write(data, count);
		error = file_->GetError();
	}
	if (error != 0)
		Fail("cannot write", error);
}

void PackageOutput::Commit()
{
	if (SysInterruption() != 0)
		throw Interrupted();
	Flush();
	if (straight_)
		return;
	// A crash after the rename must not leave the name without its content.
	int error = file_->Complete();
	SysFile file = file_->GetFile();
	if (error == 0)
		error = g_writerCalls.pfnFlushFilesToDisk(&file, 1);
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
	error = file_->Replace();
	if (SysErrorIsExists(error))
		throw Error(DisplayName(path_) + ": not replaced: it was made while the package was written");
	if (error != 0)
		Fail("cannot write", error);
	if (file_->WasSwapped())
		throw Error(DisplayName(path_) + ": not written: another file was put under its temporary file's name");
}

void PackageOutput::Fail(const char* what, int error) const
{
	if (straight_ && straightFile_ == SysStandardOutput() && SysErrorIsBrokenPipe(error))
		throw OutputClosed();
	throw Error(SystemProblem(PathOf(path_), what, error));
}

}  // namespace selfpack
