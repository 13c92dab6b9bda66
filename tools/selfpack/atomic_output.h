// A new file written under a temporary name beside its destination and renamed over it only
// when complete, so that a failure leaves neither a partial file nor a damaged old one.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace selfpack {

class AtomicOutput
{
public:
	// Creates the temporary file; raises Error when it cannot.
	explicit AtomicOutput(std::string path);
	// Removes the temporary file unless it was committed.
	~AtomicOutput();
	AtomicOutput(const AtomicOutput&) = delete;
	AtomicOutput& operator=(const AtomicOutput&) = delete;

	// Small writes are gathered, so that many small entries cost few system calls. Raises
	// Interrupted once a request to stop has come, as Commit does.
	void Write(const void* data, std::size_t count);
	// Lets whoever may read the file run it too.
	void MakeExecutable();
	// Closes the file and renames it to the destination, replacing what had that name.
	void Commit();

private:
	void Flush();
	[[noreturn]] void Fail(const char* what, int error) const;

	std::string path_;
	std::vector<char> pending_;  // written, not yet passed to the system
	std::string temporary_;      // empty once committed
	SysFile file_ = SYS_NO_FILE;
};

}  // namespace selfpack
