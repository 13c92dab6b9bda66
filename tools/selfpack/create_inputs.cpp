#include "tools/selfpack/create_inputs.h"

#include "framework/afx.h"
#include "stub/output_file.h"
#include "tools/selfpack/package_file.h"
#include "tools/selfpack/text.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace fs = std::filesystem;

namespace selfpack {

struct ListedFolder
{
	fs::path path;
	std::string givenPrefix;  // the path as given, and '/', for --exclude's patterns with a slash
	// What the lexically normal path of a file in it starts with, computed once: the file's is
	// this and its name.
	std::string normalPrefix;
	// What its entries' names start with: nothing at the top of a tree, "sub/" beneath it.
	std::string entryPrefix;
	const ListedFolder* parent = nullptr;  // none at the top of a tree
	SysFileIdentity identity{};            // as listed, which each later open must find
};

namespace {

// The folder opened as it was at its listing: from its parent, by the last part of its entry
// name, or by its path at the top of a tree.
int OpenListed(const ListedFolder& listed, SysFolder parent, CFolder& folder)
{
	if (listed.parent == nullptr)
		return folder.Open((TextOf(listed.path) + SYS_PATH_SEPARATOR).c_str());
	const std::size_t from = listed.parent->entryPrefix.size();
	const std::string leaf = listed.entryPrefix.substr(from, listed.entryPrefix.size() - from - 1);
	return SysOpenFolderIn(parent, leaf.c_str(), folder.Receive());
}

bool Contains(const ListedFolder& outer, const ListedFolder* folder)
{
	for (; folder != nullptr; folder = folder->parent)
		if (folder == &outer)
			return true;
	return false;
}

}  // namespace

SysFolder OpenFolders::Enter(const ListedFolder& listed)
{
	while (!held_.empty() && !Contains(*held_.back().listed, &listed))
		held_.pop_back();
	// The folders missing between the deepest held and this one, from this one up.
	std::vector<const ListedFolder*> missing;
	for (const ListedFolder* folder = &listed; held_.empty() || folder != held_.back().listed; folder = folder->parent)
	{
		missing.push_back(folder);
		if (folder->parent == nullptr)
			break;
	}
	for (auto it = missing.rbegin(); it != missing.rend(); ++it)
	{
		const ListedFolder& folder = **it;
		CFolder opened;
		int error = OpenListed(folder, held_.empty() ? SYS_NO_FOLDER : held_.back().folder.GetHandle(), opened);
		SysFileIdentity identity{};
		if (error == 0)
			error = SysGetFolderIdentity(opened.GetHandle(), &identity);
		if (error != 0)
			throw Error(SystemProblem(folder.path, "cannot open", error));
		if (!SysIsSameFile(identity, folder.identity))
			throw Error(DisplayPath(folder.path) + ": changed while being packed (another folder is in its place)");
		held_.push_back({&folder, std::move(opened)});
	}
	return held_.back().folder.GetHandle();
}

fs::path Input::Path() const
{
	if (folder == nullptr)
		return given;
	return isFolder ? folder->path : folder->path / PathOf(Leaf());
}

const char* Input::Leaf() const
{
	return name.c_str() + (folder != nullptr && !isFolder ? folder->entryPrefix.size() : 0);
}

int OpenInput(OpenFolders& folders, const Input& input, CSysFileHolder& file)
{
	return input.folder != nullptr ? SysOpenForReadIn(folders.Enter(*input.folder), input.Leaf(), file.Receive())
								   : SysOpenForRead(TextOf(input.given).c_str(), file.Receive());
}

namespace {

const std::uint64_t kMaxEntrySize = 0xFFFFFFFF;  // the size field's width
const int kGiBShift = 30;
// Descriptors left free for everything else when the measured inputs are held open.
const std::size_t kSpareDescriptors = 64;

// The lexically normal path's text, by which a file given twice is known.
std::string NormalPath(const Input& input)
{
	if (input.folder == nullptr)
		return TextOf(input.given.lexically_normal());
	return input.isFolder ? input.folder->normalPrefix : input.folder->normalPrefix + input.Leaf();
}

ENTRY_ATTRIBUTES AttributesOf(const SysModeAndTime& found)
{
	ENTRY_ATTRIBUTES attributes;
	attributes.nSeconds = found.nSeconds;
	attributes.nNanoseconds = found.nNanoseconds;
	attributes.nMode = found.bMode ? found.nMode & TREE_MODE_BITS : TREE_NO_MODE;
	return attributes;
}

// The name a path of a -T list keeps in the package, as tar keeps a member's: its parts joined
// by '/', less the empty ones and '.', and less what leads to it from outside the folder it is
// relative to (a leading '/', on Windows a drive, and everything up to its last '..'), which
// removed tells.
struct Member
{
	std::string name;
	std::string removed;
};

Member MemberOf(std::string path)
{
	if (SYS_WINDOWS_FILE_NAMES)
		std::replace(path.begin(), path.end(), '\\', '/');
	std::size_t cut = 0;
	if (SYS_WINDOWS_FILE_NAMES && path.size() >= 2 && path[1] == ':')
		cut = 2;
	while (cut < path.size() && path[cut] == '/')
		++cut;
	std::vector<std::string_view> parts;
	const std::string_view text(path);
	for (std::size_t start = cut; start <= text.size();)
	{
		const std::size_t end = std::min(text.find('/', start), text.size());
		const std::string_view part = text.substr(start, end - start);
		if (part == "..")
		{
			parts.clear();
			cut = std::min(end + 1, text.size());
		}
		else if (!part.empty() && part != ".")
			parts.push_back(part);
		start = end + 1;
	}
	Member member;
	member.removed = path.substr(0, cut);
	for (const std::string_view part : parts)
		member.name.append(member.name.empty() ? "" : "/").append(part);
	return member;
}

// The path as the user gave it (relative to its -C), parts joined by '/', as --exclude's
// patterns with a slash are matched against it.
std::string GivenPathText(const fs::path& path)
{
	return path.generic_u8string();
}

Input MakeInput(const fs::path& given)
{
	Input input;
	input.given = given;
	input.name = TextOf(given.filename());
	return input;
}

// Whether the open file begins as a package that create writes does (BeginsAsAWrittenPackage);
// the file is read from its start again afterwards.
bool BeginsAsAPackage(SysFile file)
{
	CFile view(file);
	const bool begins = BeginsAsAWrittenPackage(view);
	view.Seek(0, CFile::begin);
	return begins;
}

// Why the open input, under a temporary file's name, is what a killed create or a killed run of
// a package left, or null. A name alone may be a user's: only a package under it is a
// leftover, or a file whose name carries its content's check (IsProvenLeftover).
const char* LeftoverOf(const Input& input)
{
	if (!input.leftoverName)
		return nullptr;
	if (BeginsAsAPackage(input.file.GetHandle()))
		return "it is the temporary file of a package being written";
	if (IsProvenLeftover(input.Leaf(), input.file.GetHandle()))
		return "it is a temporary file that a package's run left";
	return nullptr;
}

void LeaveOut(const fs::path& path, const char* why)
{
	Print(stderr, "selfpack: %s: left out: %s\n", DisplayPath(path).c_str(), why);
}

// The directory given, with what its files' paths are matched and known by. Not opened yet.
std::unique_ptr<ListedFolder> DescribeFolder(const fs::path& directory, const fs::path& given)
{
	auto folder = std::make_unique<ListedFolder>();
	folder->path = directory;
	folder->givenPrefix = GivenPathText(given);
	if (folder->givenPrefix.empty() || folder->givenPrefix.back() != '/')
		folder->givenPrefix += '/';
	// Lexical normalization keeps a file's own name, the last part, as it is.
	const std::string normal = TextOf((directory / "x").lexically_normal());
	folder->normalPrefix = normal.substr(0, normal.size() - 1);
	return folder;
}

// An entry of a directory with the type the listing gave it, so that it needs no look-up of
// its own.
struct ListedEntry
{
	std::string name;
	std::string caseKey;
	fs::file_type type;
};

// The type of a listed entry as the listing gave it (not following a link); none where the
// listing did not say.
fs::file_type ListedType(SysEntryKind kind)
{
	switch (kind)
	{
	case SYS_ENTRY_FILE: return fs::file_type::regular;
	case SYS_ENTRY_FOLDER: return fs::file_type::directory;
	case SYS_ENTRY_LINK: return fs::file_type::symlink;
	case SYS_ENTRY_OTHER: return fs::file_type::unknown;
	case SYS_ENTRY_UNKNOWN: break;
	}
	return fs::file_type::none;
}

// Adds the folder's entries to listed: 0, or the system's error code, which may come after
// some were added.
int ListFolder(SysFolder folder, std::vector<ListedEntry>& listed)
{
	return SysListFolder(
		folder,
		[](void* context, const char* name, SysEntryKind kind) {
			static_cast<std::vector<ListedEntry>*>(context)->push_back({name, CaseKey(name), ListedType(kind)});
			return true;
		},
		&listed);
}

// The indexes of the entries in ascending order of name without regard to letter case, as
// the stub extracts them.
std::vector<std::size_t> InExtractionOrder(const std::vector<ListedEntry>& listed)
{
	std::vector<std::size_t> order(listed.size());
	for (std::size_t i = 0; i < order.size(); ++i)
		order[i] = i;
	std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
		const ListedEntry& x = listed[a];
		const ListedEntry& y = listed[b];
		int byKey = x.caseKey.compare(y.caseKey);
		return byKey != 0 ? byKey < 0 : x.name < y.name;
	});
	return order;
}

}  // namespace

InputCollector::InputCollector(const CreateOptions& options, std::optional<SysFileIdentity> output)
	: options_(options), excludes_(options.excludes), output_(output), descriptorLimit_(SysRaiseOpenFileLimit())
{
}

InputCollector::~InputCollector() = default;

void InputCollector::AddOperand(const InputPath& operand)
{
	AddPath(operand, false);
}

// listed: named in a -T list, whose paths keep their folders.
void InputCollector::AddPath(const InputPath& operand, bool listed)
{
	const fs::path given = PathOf(operand.path);
	const fs::path path = operand.directory / given;
	if (operand.isList)
		AddList(operand);
	else if (excludes_.Excludes(TextOf(path.filename()), GivenPathText(given)))
		++excluded_;
	else if (!listed)
		AddGiven(path, given, std::nullopt);
	else
	{
		const Member member = MemberOf(operand.path);
		// Said once for each prefix, as tar says it.
		if (!member.removed.empty() && removedPrefixes_.insert(member.removed).second)
			Print(stderr, "selfpack: removing leading %s from entry names\n", Quoted(member.removed).c_str());
		AddGiven(path, given, member.name);
	}
}

void InputCollector::MeasureInputs()
{
	std::size_t held = descriptorLimit_ > kSpareDescriptors ? descriptorLimit_ - kSpareDescriptors : 0;
	std::size_t kept = 0;  // the inputs measured are moved to the front, in their order
	// A file given twice (as itself and in its directory, say) is packed once: known by its
	// path before it is opened again, which Windows would refuse while it is held, and by
	// its identity when another path reaches it.
	// (Their text is compared, which costs far less than comparing them part by part.)
	// Only two paths given can reach one file twice: the names one directory lists differ.
	const bool mayRepeat = given_ > 1;
	std::unordered_set<std::string> seenPaths;
	std::set<std::tuple<std::uint64_t, std::uint64_t, std::string>> seen;
	// The folders of a path are held open too.
	held = held > deepest_ ? held - deepest_ : 0;
	for (Input& input : inputs_)
	{
		if (mayRepeat && !seenPaths.insert(NormalPath(input)).second)
			continue;
		// A folder's entry was looked at as its folder was opened.
		if (input.isFolder)
		{
			if (&input != &inputs_[kept])
				inputs_[kept] = std::move(input);
			++kept;
			continue;
		}
		int error = OpenInput(open_, input, input.file);
		if (error == 0)
			error = SysGetFileState(input.file.GetHandle(), &input.state);
		SysModeAndTime found{};
		if (error == 0)
			error = SysGetModeAndTime(input.file.GetHandle(), &found);
		input.attributes = AttributesOf(found);
		if (error != 0)
		{
			input.file.Close();
			problems_.push_back(SystemProblem(input.Path(), "cannot open", error));
			continue;
		}
		if (IsTheOutput(input.state.identity))
		{
			if (input.folder == nullptr)
				problems_.push_back(
					DisplayName(options_.output) + ": the output is also an input (" + DisplayPath(input.Path()) + ")");
			else
				LeaveOut(input.Path(), "it is the package being written");
			continue;
		}
		if (const char* leftover = LeftoverOf(input))
		{
			LeaveOut(input.Path(), leftover);
			continue;
		}
		if (mayRepeat && !seen.emplace(input.state.identity.nVolume, input.state.identity.nFile, input.name).second)
			continue;
		const std::uint64_t size = input.state.nSize;
		if (size > kMaxEntrySize)
			Refuse(input.Path(),
				std::to_string((kMaxEntrySize + 1) >> kGiBShift) + " GiB or larger (" + std::to_string(size) +
					" bytes); an entry holds less");
		input.size = static_cast<std::uint32_t>(std::min(size, kMaxEntrySize));
		if (held > 0)
			--held;
		else
			input.file.Close();
		if (&input != &inputs_[kept])
			inputs_[kept] = std::move(input);
		++kept;
	}
	inputs_.erase(inputs_.begin() + static_cast<std::ptrdiff_t>(kept), inputs_.end());
}

void InputCollector::CheckNames(const std::string& packageName, NAME_SYSTEM names)
{
	// Windows takes names that differ only in letter case for one: their keys, made for this
	// check alone, so that no input holds one.
	std::vector<std::string> keys;
	if (names != NAME_SYSTEM_LINUX)
	{
		keys.reserve(inputs_.size());
		for (const Input& input : inputs_)
			keys.push_back(CaseKey(input.name));
	}
	std::unordered_map<std::string_view, const Input*> seen(inputs_.size());
	for (std::size_t index = 0; index < inputs_.size(); ++index)
	{
		const Input& input = inputs_[index];
		// A name that is not ASCII goes in the 16-bit form, which needs it to be UTF-8.
		if (!IsUtf8(input.name))
		{
			Refuse(input.Path(), "its name is not valid UTF-8");
			continue;
		}
		const CString refusal =
			DescribeNameRefusal(input.name.c_str(), static_cast<int>(input.name.size()), packageName.c_str(), names);
		if (!refusal.IsEmpty())
		{
			Refuse(input.Path(), std::string("cannot be packed: ") + static_cast<LPCSTR>(refusal));
			continue;
		}
		auto [it, fresh] = seen.emplace(
			names == NAME_SYSTEM_LINUX ? std::string_view(input.name) : std::string_view(keys[index]), &input);
		if (!fresh)
			Refuse(input.Path(),
				(it->second->name == input.name ? "has the same name as "
												: "its name differs only in letter case from ") +
					DisplayPath(it->second->Path()));
	}
}

bool InputCollector::IsTheOutput(const SysFileIdentity& file) const
{
	return output_ && SysIsSameFile(*output_, file);
}

// The paths of a list, one a line, as if each had been given where the list was.
void InputCollector::AddList(const InputPath& list)
{
	std::vector<std::string> paths;
	try
	{
		paths = ReadPathList(list.path, list.directory, options_.listEncoding, options_.nullEnded);
	}
	catch (const Error& e)
	{
		problems_.push_back(e.what());
		return;
	}
	for (const std::string& path : paths)
		AddPath(InputPath{list.directory, path, false}, true);
}

// A path the user named is followed when it is a symbolic link. given: as the user gave
// it, without its -C.
void InputCollector::AddGiven(const fs::path& path, const fs::path& given, const std::optional<std::string>& member)
{
	++given_;
	std::error_code error;
	fs::file_status status = fs::status(path, error);
	if (status.type() == fs::file_type::not_found)
		Refuse(path, "no such file or directory");
	else if (error)
		Refuse(path, error.message());
	else if (fs::is_directory(status))
		AddDirectory(path, given, member);
	else if (fs::is_regular_file(status))
	{
		inputs_.push_back(MakeInput(path));
		if (member)
			inputs_.back().name = *member;
	}
	else
		Refuse(path, "not a regular file or directory");
}

// A directory's tree, its entries' names relative to it, or beneath its member's name (a
// folder's entry of its own first) where a -T list named it. A symbolic link inside is followed
// only with --dereference, and only to a file: nobody named what it points to, and a tree never
// enters a linked folder, so that it holds no loop. The directory is listed through the folder
// opened once, whatever its path's length; its files are opened by their names in it, its
// subfolders in it too, never through a link.
void InputCollector::AddDirectory(
	const fs::path& directory, const fs::path& given, const std::optional<std::string>& member)
{
	std::unique_ptr<ListedFolder> folder = DescribeFolder(directory, given);
	folder->entryPrefix = member && !member->empty() ? *member + '/' : "";
	// A directory given again holds the same files, whose refusals are said once.
	if (!listedDirectories_.insert(folder->normalPrefix + '\0' + folder->entryPrefix).second)
		return;
	CFolder opened;
	int error = OpenListed(*folder, SYS_NO_FOLDER, opened);
	if (error == 0)
		error = SysGetFolderIdentity(opened.GetHandle(), &folder->identity);
	const ListedFolder* listed = folder.get();
	folders_.push_back(std::move(folder));
	SysModeAndTime found{};
	if (error == 0 && !listed->entryPrefix.empty())
	{
		error = SysGetFolderModeAndTime(opened.GetHandle(), &found);
		if (error == 0)
		{
			Input& entry = inputs_.emplace_back();
			entry.folder = listed;
			entry.isFolder = true;
			entry.name = listed->entryPrefix;
			entry.attributes = AttributesOf(found);
		}
	}
	if (error != 0)
		problems_.push_back(SystemProblem(directory, "cannot list", error));
	else
		AddTree(*listed, opened.GetHandle());
}

// What the folder holds, in the order the stub extracts them, each subfolder's tree behind its
// entry.
void InputCollector::AddTree(const ListedFolder& folder, SysFolder handle)
{
	// Held from here until its tree is listed: as many folders at once as the path is deep.
	++depth_;
	deepest_ = std::max(deepest_, depth_);
	std::vector<ListedEntry> listed;
	const int error = ListFolder(handle, listed);
	if (error != 0)
		problems_.push_back(SystemProblem(folder.path, "cannot list", error));
	// In order of name first, so that the refusals come in that order too. The keys served
	// the order alone, and go before the inputs are made.
	const std::vector<std::size_t> order = InExtractionOrder(listed);
	for (ListedEntry& file : listed)
		std::string().swap(file.caseKey);
	for (std::size_t i : order)
	{
		ListedEntry& file = listed[i];
		Input& input = inputs_.emplace_back();
		input.folder = &folder;
		input.name = folder.entryPrefix + file.name;
		std::string().swap(file.name);
		const Found found = Classify(input, file.type);
		if (found == Found::LeftOut)
			inputs_.pop_back();
		else if (found == Found::Folder)
			AddSubfolder(folder, handle, inputs_.back());
	}
	--depth_;
}

// Makes the entry found in parent its subfolder's entry, and adds the subfolder's tree.
void InputCollector::AddSubfolder(const ListedFolder& parent, SysFolder parentFolder, Input& entry)
{
	auto folder = std::make_unique<ListedFolder>();
	const std::string leaf = entry.Leaf();
	folder->path = parent.path / PathOf(leaf);
	folder->givenPrefix = parent.givenPrefix + leaf + '/';
	folder->normalPrefix = parent.normalPrefix + leaf + static_cast<char>(fs::path::preferred_separator);
	folder->entryPrefix = entry.name + '/';
	folder->parent = &parent;
	SysModeAndTime found{};
	CFolder opened;
	int error = OpenListed(*folder, parentFolder, opened);
	if (error == 0)
		error = SysGetFolderIdentity(opened.GetHandle(), &folder->identity);
	if (error == 0)
		error = SysGetFolderModeAndTime(opened.GetHandle(), &found);
	if (error != 0)
	{
		problems_.push_back(SystemProblem(folder->path, "cannot open", error));
		inputs_.pop_back();
		return;
	}
	entry.isFolder = true;
	entry.folder = folder.get();
	entry.name = folder->entryPrefix;
	entry.attributes = AttributesOf(found);
	const ListedFolder& listed = *folder;
	folders_.push_back(std::move(folder));
	AddTree(listed, opened.GetHandle());
}

// What a name found in a folder, of the type the listing gave, is to the package; refuses it,
// or notes why it is left out, where it is none of it.
InputCollector::Found InputCollector::Classify(Input& input, fs::file_type listedType)
{
	const std::string leaf = input.Leaf();
	if (excludes_.Excludes(leaf, excludes_.NeedsPaths() ? input.folder->givenPrefix + leaf : ""))
	{
		++excluded_;
		return Found::LeftOut;
	}
	// A type the listing failed to give needs a look-up of its own, for the system's reason;
	// so does a link's target, and what else it is that a listing calls neither file, folder
	// nor link.
	std::error_code error;
	fs::file_status status = listedType == fs::file_type::none || listedType == fs::file_type::unknown
		? fs::symlink_status(input.Path(), error)
		: fs::file_status(listedType);
	const bool isLink = !error && fs::is_symlink(status);
	if (isLink && !options_.dereference)
	{
		Refuse(input.Path(), "a symbolic link (-h, --dereference packs the file it points to)");
		return Found::LeftOut;
	}
	if (isLink)
		status = fs::status(input.Path(), error);
	if (error)
		Refuse(input.Path(), error.message());
	else if (fs::is_directory(status) && isLink)
		Refuse(input.Path(), "a symbolic link to a folder (a package never enters a linked folder)");
	else if (fs::is_directory(status))
		return Found::Folder;
	else if (fs::is_fifo(status) || fs::is_socket(status))
		// As tar leaves out a socket: nothing of it could be packed, and it spoils no tree.
		LeaveOut(input.Path(),
			fs::is_fifo(status) ? "a FIFO, which a package cannot hold" : "a socket, which a package cannot hold");
	else if (!fs::is_regular_file(status))
		Refuse(input.Path(), "not a regular file");
	else
	{
		input.leftoverName = IsTemporaryName(leaf.c_str());
		return Found::File;
	}
	return Found::LeftOut;
}

void InputCollector::Refuse(const fs::path& path, const std::string& why)
{
	problems_.push_back(DisplayPath(path) + ": " + why);
}

}  // namespace selfpack
