// create's inputs: the files named as operands or in -T lists and the trees of the directories
// named, each relative to its -C, less what --exclude leaves out; then each opened and
// measured, its mode and time taken, and its name judged by the rules of the target's names.
//
// A directory's tree comes in tar's order: each folder's entry, then what it holds, the names
// of a folder in the order the stub extracts them. Its entries' names are paths relative to
// the directory given (a directory of files alone gives the names it gave before trees); a
// path a -T list names keeps its folders, as tar keeps a member's path.
//
// Every input is looked at before anything is written, so that a bad one is refused with
// nothing made: each problem met is kept as its line, for create to say them all.
#pragma once

#include "archive/tree.h"
#include "platform/platform.h"
#include "stub/folder.h"
#include "stub/name_rule.h"
#include "tools/selfpack/commands.h"
#include "tools/selfpack/path_list.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace selfpack {

// A folder of a tree, listed through the folder opened once, whose files are opened by their
// names in it.
struct ListedFolder;

// The folders of the trees held open after their listing: those from the top of one tree down
// to the folder whose files are being opened, so that the descriptors grow with a path's depth
// and never with a tree's folders. A folder not held is opened again from its held parent by
// its name (at the top of a tree, by its path as given), never through a link, and must be the
// folder that was listed; one of another identity raises Error, as a tree changed while packed,
// and so does a failure to open it.
class OpenFolders
{
public:
	// The folder, held with its parents; the others held before are closed.
	SysFolder Enter(const ListedFolder& folder);

private:
	struct Held
	{
		const ListedFolder* listed;
		CFolder folder;
	};
	std::vector<Held> held_;  // from the top of a tree down
};

struct Input
{
	std::filesystem::path given;  // the path the user named; empty for a file found in a listed folder
	// The folder the file was found in; for a folder's entry, the folder itself.
	const ListedFolder* folder = nullptr;
	std::string name;  // the entry's name: a path in the package, a folder's ending in '/'
	std::uint32_t size = 0;
	bool isFolder = false;      // a folder's entry, which has no content
	bool leftoverName = false;  // named as a temporary file of ours: a leftover if it is a package
	ENTRY_ATTRIBUTES attributes = NoEntryAttributes();  // its mode (where the system has one) and time
	SysFileState state{};                               // as measured, which reading it must leave as it is
	CSysFileHolder file;  // held open from the measuring to the copy, while descriptors last

	// The path, as given or found; text only in messages and for the system. Composed only
	// when asked for: path arithmetic costs more than all else create does for a small file.
	std::filesystem::path Path() const;
	// Of a file found in a folder, its own name there.
	const char* Leaf() const;
};

// Opens the input for reading, a file of a tree in its folder as folders holds it: 0, or the
// system's error code.
int OpenInput(OpenFolders& folders, const Input& input, CSysFileHolder& file);

// The inputs of a package, and every problem met while looking at them, each as its line:
// create writes nothing unless the list of problems stays empty.
class InputCollector
{
public:
	// output: the file the package replaces or writes into, when there is one.
	InputCollector(const CreateOptions& options, std::optional<SysFileIdentity> output);
	~InputCollector();
	InputCollector(const InputCollector&) = delete;
	InputCollector& operator=(const InputCollector&) = delete;

	void AddOperand(const InputPath& operand);
	// Opens every input to learn that it is readable and small enough, and records its size,
	// state, mode and time. The open is the file's one look-up by name before the copy, and it stays open
	// for the copy while the system allows the descriptors; all else comes from the open file.
	// The output met inside a directory given is left out, as a second run of the same
	// command meets the first one's package.
	void MeasureInputs();
	// Refuses every name the stub would not write by the rules of names, and names that would
	// reach one file there.
	void CheckNames(const std::string& packageName, NAME_SYSTEM names);

	// Whether the open file is the output itself, which the copy would read while replacing it.
	bool IsTheOutput(const SysFileIdentity& file) const;
	void AddProblem(const std::string& line) { problems_.push_back(line); }

	const std::vector<Input>& Inputs() const { return inputs_; }
	std::vector<Input>& Inputs() { return inputs_; }
	const std::vector<std::string>& Problems() const { return problems_; }
	OpenFolders& Folders() { return open_; }
	unsigned Excluded() const { return excluded_; }
	unsigned Given() const { return given_; }
	const ExcludePatterns& Excludes() const { return excludes_; }

private:
	// What a name found in a folder is to the package.
	enum class Found
	{
		File,
		Folder,
		LeftOut
	};

	void AddPath(const InputPath& operand, bool listed);
	void AddList(const InputPath& list);
	// member: the entry's name a path of a -T list keeps, or nothing for an operand's own name.
	void AddGiven(const std::filesystem::path& path, const std::filesystem::path& given,
		const std::optional<std::string>& member);
	void AddDirectory(const std::filesystem::path& directory, const std::filesystem::path& given,
		const std::optional<std::string>& member);
	// folder: the listed folder's handle, held while its tree is listed.
	void AddTree(const ListedFolder& listed, SysFolder folder);
	void AddSubfolder(const ListedFolder& parent, SysFolder parentFolder, Input& entry);
	Found Classify(Input& input, std::filesystem::file_type listedType);
	void Refuse(const std::filesystem::path& path, const std::string& why);

	const CreateOptions& options_;
	ExcludePatterns excludes_;
	std::optional<SysFileIdentity> output_;
	std::vector<std::unique_ptr<ListedFolder>> folders_;  // the listed directories, for the inputs' opens
	OpenFolders open_;                                    // those held after the listing
	std::size_t depth_ = 0;                               // of the folder being listed, within its tree
	std::size_t deepest_ = 0;                             // the most folders of one tree held at once
	std::unordered_set<std::string> listedDirectories_;   // their normalPrefix
	std::vector<Input> inputs_;
	std::vector<std::string> problems_;
	std::unordered_set<std::string> removedPrefixes_;  // what members lost, each told once
	std::size_t descriptorLimit_;                      // the files the process may hold open, raised as far as it goes
	unsigned excluded_ = 0;                            // files and directories that --exclude left out
	unsigned given_ = 0;                               // files and directories named, in the operands or their lists
};

}  // namespace selfpack
