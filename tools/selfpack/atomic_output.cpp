/*
 * Collects bytes in memory, passes them to a temporary file in blocks, and gives that file its
 * final name at the end. Write calls come first, then Commit; MakeExecutable works on the
 * temporary name, so it must come before Commit, which clears that name. A failure is thrown as an
 * Error, and the destructor then clears up by what file_ and temporary_ still hold.
 */
#include "atomic_output.h"

#include "framework/afx.h"
#include "tools/selfpack/commands.h"
#include "tools/selfpack/text.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace selfpack {

namespace {

const int kMaxTemporaryNameTries = 100;
const std::size_t kGatherSize = 1024 * 1024;

}  // namespace

AtomicOutput::AtomicOutput(std::string path) : path_(std::move(path))
{
	pending_.reserve(kGatherSize);
	fs::path destination = PathOf(path_);
	int error = 0;
	// Only a name already taken leads to the next n; any other error ends the search at once.
	for (int n = 0; n < kMaxTemporaryNameTries; ++n)
	{
		char suffix[32];
		std::snprintf(suffix, sizeof suffix, ".%x-%d.tmp", static_cast<unsigned>(SysGetProcessId()), n);
		// Hidden, and in the destination's directory, so that the rename cannot cross devices.
		temporary_ = TextOf(destination.parent_path() / PathOf("." + TextOf(destination.filename()) + suffix));
		error = SysCreateNew(temporary_.c_str(), &file_);
		if (!SysErrorIsExists(error))
			break;
	}
	if (error != 0)
	{
		temporary_.clear();
		Fail("cannot create", error);
	}
}

AtomicOutput::~AtomicOutput()
{
	if (file_ != SYS_NO_FILE)
		SysClose(file_);
	if (!temporary_.empty())
		SysRemove(temporary_.c_str());
}

void AtomicOutput::Write(const void* data, std::size_t count)
{
	if (SysInterruption() != 0)
		throw Interrupted();
	// Flushing first keeps the bytes in order: with 1,000,000 pending, 48,576 more still fit, and
	// one byte beyond that empties the buffer.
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
	// Emptied even when the write failed, so that a later flush cannot write the same bytes twice.
	pending_.clear();
	if (error != 0)
		Fail("cannot write", error);
}

void AtomicOutput::MakeExecutable()
{
	std::error_code error;
	fs::perms perms = fs::status(PathOf(temporary_), error).permissions();
	fs::perms exec = fs::perms::none;
	// Each class gains execute only where it has read: 0640 becomes 0750.
	if ((perms & fs::perms::owner_read) != fs::perms::none)
		exec |= fs::perms::owner_exec;
	if ((perms & fs::perms::group_read) != fs::perms::none)
		exec |= fs::perms::group_exec;
	if ((perms & fs::perms::others_read) != fs::perms::none)
		exec |= fs::perms::others_exec;
	if (!error)
		fs::permissions(PathOf(temporary_), exec, fs::perm_options::add, error);
	if (error)
		throw Error(path_ + ": cannot make it executable: " + error.message());
}

void AtomicOutput::Commit()
{
	if (SysInterruption() != 0)
		throw Interrupted();
	Flush();
	int error = SysClose(file_);
	// Reset before the error is looked at, or the destructor would close the handle again.
	file_ = SYS_NO_FILE;
	if (error != 0)
		Fail("cannot write", error);
	error = SysRenameOver(temporary_.c_str(), path_.c_str());
	if (error != 0)
		Fail("cannot rename the finished file into place", error);
	temporary_.clear();
}

void AtomicOutput::Fail(const char* what, int error) const
{
	throw Error(path_ + ": " + what + ": " + static_cast<LPCSTR>(AfxGetSystemErrorText(error)));
}

}  // namespace selfpack
