// The package's output, as what its name stands for asks to be written: a regular file (also
// one reached through a link, which stays) is replaced whole, and a name that nothing has is
// given a new file, only whole and only while nothing else has it, both by the stub's own
// writer (COutputFile, stub/output_file.h), so that a failure leaves neither a partial file
// nor a damaged old one; a pipe, a device or standard output is written straight through, as
// it cannot be replaced.
//
// What the name stands for is opened once, and everything is decided by what was opened. The
// new file is synced before it takes the name, so that a crash cannot leave the name without
// its content, and its temporary name, should a run killed leave it, is one that create tells
// (a file under a temporary name that begins as a package).
#pragma once

#include "platform/platform.h"
#include "stub/folder.h"
#include "stub/output_file.h"

#include <optional>
#include <string>
#include <vector>

namespace selfpack {

class PackageOutput
{
public:
	// Opens what path names now ("-": standard output) without changing it; raises Error when
	// it cannot be written (a directory, a file the user may not write, a link to nothing).
	// Nothing is made yet. A standard output whose reader has gone raises OutputClosed.
	explicit PackageOutput(std::string path);
	// Removes what was made unless it was committed.
	~PackageOutput();
	PackageOutput(const PackageOutput&) = delete;
	PackageOutput& operator=(const PackageOutput&) = delete;

	// The file that the output is already, to be told among the inputs; none for a new one.
	const std::optional<SysFileIdentity>& Existing() const { return existing_; }
	// Whether the output is written straight through (no new file, nothing replaced).
	bool IsStraight() const { return straight_; }
	// Makes the new file, where there is to be one; raises Error when it cannot. One that
	// replaces a file has that file's mode and, where the user may, its group before anything
	// is written to it: nobody reads it who may not read the file it replaces. One where there
	// was none may be run by whoever may read it.
	void Begin();
	// Small writes are gathered, so that many small entries cost few system calls. Raises
	// Interrupted once a request to stop has come, as Commit does.
	void Write(const void* data, std::size_t count);
	// Writes what is gathered; puts the new file, synced, under the name, replacing what had
	// it. Raises Interrupted, with nothing replaced, when a request to stop came before the
	// rename began; after that the package is in place.
	void Commit();

private:
	void Flush();
	void WriteThrough(const void* data, std::size_t count);
	[[noreturn]] void Fail(const char* what, int error) const;

	std::string path_;         // as the user gave it, for messages
	std::string destination_;  // what the new file replaces: the file itself, a link's target
	std::optional<SysFileIdentity> existing_;
	bool straight_ = false;
	bool replaces_ = false;      // whether the new file takes the place of one that was there
	std::vector<char> pending_;  // written, not yet passed to the system
	SysFile straightFile_ = SYS_NO_FILE;
	SysFile target_ = SYS_NO_FILE;  // what path named, held open until the rename
	CFolder folder_;                // of the destination, where the new file is made
	std::optional<COutputFile> file_;
};

}  // namespace selfpack
