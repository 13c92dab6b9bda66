// check -C DIR: what running a package in DIR would do to what DIR holds, asked of the folder
// before the run, without writing anything there. The folder is opened and listed once; each
// entry's name is then looked up in it as the run would meet it, so that what the folder's
// file system does with a name (letter case, an 8.3 alias, a name it cuts) shows as it is.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"
#include "tools/selfpack/commands.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace selfpack {

class PackageLog;

class FolderPreview
{
public:
	// Opens and lists directory; raises Error when it cannot.
	FolderPreview(const std::string& directory, Target target);
	~FolderPreview();
	FolderPreview(const FolderPreview&) = delete;
	FolderPreview& operator=(const FolderPreview&) = delete;

	// Reports what writing an entry of name, which the name rules let pass, would meet in the
	// folder: a warning where it would replace what is there; a problem where it would not be
	// written (skipped, as the folder holds another file under a name that its file system takes
	// for this one; a folder of the name; a read-only file, which Windows does not replace; a
	// name too long for the file system). A new name says nothing.
	void Look(const CString& name, PackageLog& log);

	// Reports what a run would do with what the folder holds under the staging file's name,
	// as the run's own code decides it (LookAtStagingName) for the package open as package,
	// stagedLength bytes from payloadOffset: a problem where the run would write nothing, a
	// warning where it would replace a run's leftover. Moves the file's position.
	void LookAtStaging(SysFile package, std::uint64_t payloadOffset, std::uint64_t stagedLength, PackageLog& log);

private:
	// The name the folder lists the file of identity under; empty for none.
	std::string ListedNameOf(const SysFileIdentity& identity);

	SysFolder folder_ = SYS_NO_FOLDER;
	Target target_;
	std::map<std::string, SysEntryKind> listed_;
	std::vector<std::pair<SysFileIdentity, std::string>> identities_;  // of listed_, once needed
	bool identified_ = false;
};

}  // namespace selfpack
