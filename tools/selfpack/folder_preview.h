// check -C DIR: what running a package in DIR would do to what DIR holds, asked of the run's own
// writer (COutputFile::Foresee) before the run, without writing anything there. Each entry's
// name is looked up in the folder as the run would meet it, by the rules of the system the
// package's run follows, so that what the folder's file system does with a name (letter case,
// an 8.3 alias, a name it cuts) shows as it is; what the earlier entries would have written is
// remembered, as the run remembers it. Where only writing tells (a name some volume refuses),
// the entry says so. The folders of an entry's path are foreseen as the run walks them, by the
// run's own decision for a folder's taken name (EnterTakenFolder), without making any.
#pragma once

#include "framework/afx.h"
#include "platform/platform.h"
#include "stub/folder_names.h"
#include "stub/written_files.h"
#include "tools/selfpack/commands.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace selfpack {

class PackageLog;

// Why a file entry could not be written where an earlier entry's path makes a folder of its
// name: check says it of the package, check -C of the folder the run would write in.
extern const char kFolderOfAnEarlierEntry[];

class FolderPreview
{
public:
	// Opens and lists directory; raises Error when it cannot.
	FolderPreview(const std::string& directory, Target target);
	~FolderPreview();
	FolderPreview(const FolderPreview&) = delete;
	FolderPreview& operator=(const FolderPreview&) = delete;

	// The name the run in the folder knows the package by, given the package open as package
	// and named fileName: where the folder holds that very file, the name it keeps the file
	// under (a package started by its 8.3 short name is still the file of its long name).
	std::string OwnFileName(SysFile package, const std::string& fileName) const;

	// Reports what writing an entry of name, which the name rules let pass, would do in the
	// folder after the entries looked at before it: a warning where it would replace what is
	// there; a problem where it would not be written, or may not be (a name the file system
	// may refuse, or take for that of an earlier entry). A new name says nothing.
	void Look(const CString& name, PackageLog& log);

	// Reports what a run would do with what the folder holds under the staging file's name,
	// as the run's own code decides it (LookAtStagingName) for the package open as package,
	// stagedLength bytes from payloadOffset: a problem where the run would write nothing, a
	// warning where it would replace a run's leftover. Moves the file's position.
	void LookAtStaging(SysFile package, std::uint64_t payloadOffset, std::uint64_t stagedLength, PackageLog& log);

private:
	// A folder of the tree as the run would meet it: open and listed; or one the run would make,
	// in which every name is new; or one it would not enter, and why.
	struct Place
	{
		Place() = default;
		~Place();
		Place(const Place&) = delete;
		Place& operator=(const Place&) = delete;

		SysFolder folder = SYS_NO_FOLDER;
		bool made = false;
		std::string refusal;
		std::map<std::string, SysEntryKind> listed;
		std::vector<std::pair<SysFileIdentity, std::string>> identities;  // of listed, once needed
		bool identified = false;
		std::optional<std::optional<bool>> foldsLetterCase;
		// The names the entries before would have made there.
		std::optional<CFolderNames> names;
	};

	// Lists the folder open as place.folder: 0, or the error.
	int Open(Place& place);
	// The key by which the run's rule takes two paths for one: a Windows run's letter case, as
	// the run meets a folder or a file it made in another case; else the bytes.
	std::string PathKey(const std::string& path) const;
	// The place of a folder's path ("a/b/", "" for the folder itself), foreseen once.
	Place& PlaceOf(const std::string& path);
	// What the run would replace: its line, the file's identity remembered as the run's.
	void LookAtReplaced(
		Place& place, const CString& name, const std::string& leaf, const SysFileIdentity& identity, PackageLog& log);
	// The name the folder lists the file of identity under, or one it lists that the run's
	// rule takes for name; empty for none.
	std::string HeldNameOf(Place& place, const std::string& name, const SysFileIdentity& identity);
	// Whether the folder's file system takes names that differ in letter case for one, as a
	// name it lists tells, looked up in another case; nothing where none tells.
	std::optional<bool> FoldsLetterCase(Place& place);

	Target target_;
	std::map<std::string, std::unique_ptr<Place>> places_;  // by PathKey
	Place* root_ = nullptr;
	// What the entries before would have written: the files they replace, the files they make
	// (by their paths, and by the key of their letter case, for a file system that ignores it).
	CWrittenFiles written_;
	std::set<std::string> madeFiles_;  // by PathKey
	std::map<std::string, std::string> madeByCase_;
	std::map<std::u32string, std::string> madeByWideCase_;
};

}  // namespace selfpack
