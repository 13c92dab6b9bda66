// The package's output, as what its name stands for asks to be written: a regular file (also
// one reached through a link, which stays) is replaced whole, by a new file written under a
// temporary name beside it and renamed over it only when complete, so that a failure leaves
// neither a partial file nor a damaged old one; a pipe, a device or standard output is written
// straight through, as it cannot be replaced.
//
// What the name stands for is opened once, and everything is decided by what was opened. The
// temporary file is named as the stub names its own (see stub/output_file.h), and synced
// before the rename, so that a crash cannot leave the name without its content.
#pragma once

#include "platform/platform.h"

#include <optional>
#include <string>
#include <vector>

namespace selfpack {

class AtomicOutput
{
public:
	// Opens what path names now ("-": standard output) without changing it; raises Error when
	// it cannot be written (a directory, a file the user may not write, a link to nothing).
	// Nothing is made yet. A standard output whose reader has gone raises OutputClosed.
	explicit AtomicOutput(std::string path);
	// Removes the temporary file unless it was committed.
	~AtomicOutput();
	AtomicOutput(const AtomicOutput&) = delete;
	AtomicOutput& operator=(const AtomicOutput&) = delete;

	// The file that the output is already, to be told among the inputs; none for a new one.
	const std::optional<SysFileIdentity>& Existing() const { return existing_; }
	// Whether the output is written straight through (no temporary, nothing replaced).
	bool IsStraight() const { return straight_; }
	// Makes the temporary file, where there is to be one; raises Error when it cannot. One that
	// replaces a file has that file's mode and, where the user may, its group before anything
	// is written to it: nobody reads it who may not read the file it replaces.
	void Begin();
	// Small writes are gathered, so that many small entries cost few system calls. Raises
	// Interrupted once a request to stop has come, as Commit does.
	void Write(const void* data, std::size_t count);
	// Makes a file where there was none executable by whoever may read it. A file that
	// replaces another has its access from Begin, and a straight output is left as it is.
	void SetPermissions();
	// Writes what is gathered; renames the new file, synced, to the destination, replacing what
	// had that name. Raises Interrupted, with nothing renamed, when a request to stop came
	// before the rename began; after that the package is in place.
	void Commit();

private:
	void Flush();
	[[noreturn]] void Fail(const char* what, int error) const;

	std::string path_;         // as the user gave it, for messages
	std::string destination_;  // what the new file replaces: the file itself, a link's target
	std::optional<SysFileIdentity> existing_;
	bool straight_ = false;
	bool replaces_ = false;      // whether the new file takes the place of one that was there
	std::vector<char> pending_;  // written, not yet passed to the system
	std::string temporary_;      // empty until made, and once committed
	SysFile file_ = SYS_NO_FILE;
	SysFile target_ = SYS_NO_FILE;  // what path named, held open while the run lasts
};

}  // namespace selfpack
