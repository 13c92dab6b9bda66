// create's stub: the one --stub gives, or the target's own, found beside the tool (the build
// tree) or in ../lib/selfpack/ (the installed layout); opened once and checked as a bare stub
// for the target, which it decides where --target does not.
#pragma once

#include "archive/file.h"
#include "platform/platform.h"
#include "tools/selfpack/commands.h"
#include "tools/selfpack/package_file.h"

#include <optional>
#include <string>

namespace selfpack {

class PackageStub
{
public:
	// asked: --target's; until a stub says otherwise, the target is that, else Windows.
	explicit PackageStub(const std::optional<Target>& asked);

	// Opens the stub given (empty: the target's own) and checks it. Raises Error, naming the
	// stub, when there is none, or it is no bare stub, or one for another target than asked.
	void Open(const std::string& given);

	Target GetTarget() const { return target_; }
	const std::string& Path() const { return path_; }
	// Its payload offset record, and where it lies.
	const StubRecord& Record() const { return record_; }
	CFile& File() { return file_; }
	// The open file's identity, to be told from the output's; none when the system cannot say.
	std::optional<SysFileIdentity> Identity() const;

private:
	class StubFile : public CFile
	{
	public:
		SysFile GetHandle() const { return m_hFile; }
	};

	std::optional<Target> asked_;
	Target target_;
	std::string path_;
	StubFile file_;
	StubRecord record_{};
};

}  // namespace selfpack
