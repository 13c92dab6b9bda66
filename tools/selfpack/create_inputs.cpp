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
	CFolder folder;
};

fs::path Input::Path() const
{
	return folder != nullptr ? folder->path / PathOf(name) : given;
}

int OpenInput(const Input& input, CSysFileHolder& file)
{
	return input.folder != nullptr
		? SysOpenForReadIn(input.folder->folder.GetHandle(), input.name.c_str(), file.Receive())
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
	return input.folder != nullptr ? input.folder->normalPrefix + input.name : TextOf(input.given.lexically_normal());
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
	if (IsProvenLeftover(input.name.c_str(), input.file.GetHandle()))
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
	: options_(options), excludes_(options.excludes), output_(output)
{
}

InputCollector::~InputCollector() = default;

void InputCollector::AddOperand(const InputPath& operand)
{
	const fs::path given = PathOf(operand.path);
	const fs::path path = operand.directory / given;
	if (operand.isList)
		AddList(operand);
	else if (!excludes_.Excludes(TextOf(path.filename()), GivenPathText(given)))
		AddGiven(path, given);
	else
		++excluded_;
}

void InputCollector::MeasureInputs()
{
	std::size_t limit = SysRaiseOpenFileLimit();
	std::size_t held = limit > kSpareDescriptors ? limit - kSpareDescriptors : 0;
	std::size_t kept = 0;  // the inputs measured are moved to the front, in their order
	// A file given twice (as itself and in its directory, say) is packed once: known by its
	// path before it is opened again, which Windows would refuse while it is held, and by
	// its identity when another path reaches it.
	// (Their text is compared, which costs far less than comparing them part by part.)
	// Only two paths given can reach one file twice: the names one directory lists differ.
	const bool mayRepeat = given_ > 1;
	std::unordered_set<std::string> seenPaths;
	std::set<std::tuple<std::uint64_t, std::uint64_t, std::string>> seen;
	for (Input& input : inputs_)
	{
		if (mayRepeat && !seenPaths.insert(NormalPath(input)).second)
			continue;
		int error = OpenInput(input, input.file);
		if (error == 0)
			error = SysGetFileState(input.file.GetHandle(), &input.state);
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
		AddOperand(InputPath{list.directory, path, false});
}

// A path the user named is followed when it is a symbolic link. given: as the user gave
// it, without its -C.
void InputCollector::AddGiven(const fs::path& path, const fs::path& given)
{
	++given_;
	std::error_code error;
	fs::file_status status = fs::status(path, error);
	if (status.type() == fs::file_type::not_found)
		Refuse(path, "no such file or directory");
	else if (error)
		Refuse(path, error.message());
	else if (fs::is_directory(status))
		AddDirectory(path, given);
	else if (fs::is_regular_file(status))
		inputs_.push_back(MakeInput(path));
	else
		Refuse(path, "not a regular file or directory");
}

// The regular files directly inside a directory, in the order the stub extracts them. A
// symbolic link inside is followed only with --dereference: nobody named the file it points
// to. The directory is listed through the folder opened once, whatever its path's length,
// and its files are opened by their names in it.
void InputCollector::AddDirectory(const fs::path& directory, const fs::path& given)
{
	std::unique_ptr<ListedFolder> folder = DescribeFolder(directory, given);
	// A directory given again holds the same files, whose refusals are said once.
	if (!listedDirectories_.insert(folder->normalPrefix).second)
		return;
	int error = folder->folder.Open((TextOf(directory) + SYS_PATH_SEPARATOR).c_str());
	const ListedFolder* opened = folder.get();
	folders_.push_back(std::move(folder));
	std::vector<ListedEntry> listed;
	if (error == 0)
		error = ListFolder(opened->folder.GetHandle(), listed);
	if (error != 0)
		problems_.push_back(SystemProblem(directory, "cannot list", error));
	// In order of name first, so that the refusals come in that order too. The keys served
	// the order alone, and go before the inputs are made.
	const std::vector<std::size_t> order = InExtractionOrder(listed);
	for (ListedEntry& file : listed)
		std::string().swap(file.caseKey);
	inputs_.reserve(inputs_.size() + listed.size());
	for (std::size_t i : order)
	{
		ListedEntry& file = listed[i];
		Input& input = inputs_.emplace_back();
		input.folder = opened;
		input.name = std::move(file.name);
		if (!IsPackable(input, file.type))
			inputs_.pop_back();
	}
}

// Whether a file found inside a directory, of the type the listing gave, goes into the
// package; refuses it, or notes why it is left out, when not.
bool InputCollector::IsPackable(Input& input, fs::file_type listedType)
{
	if (excludes_.Excludes(input.name, excludes_.NeedsPaths() ? input.folder->givenPrefix + input.name : ""))
	{
		++excluded_;
		return false;
	}
	bool isLink = listedType == fs::file_type::symlink;
	if (isLink && !options_.dereference)
	{
		Refuse(input.Path(), "a symbolic link (-h, --dereference packs the file it points to)");
		return false;
	}
	input.leftoverName = IsTemporaryName(input.name.c_str());
	// A link's target needs a look-up of its own, and so does a type the listing failed to
	// give, for the system's reason.
	std::error_code error;
	fs::file_status status =
		isLink || listedType == fs::file_type::none ? fs::status(input.Path(), error) : fs::file_status(listedType);
	if (error)
		Refuse(input.Path(), error.message());
	else if (fs::is_directory(status))
		Refuse(input.Path(), "a subdirectory (a package holds only the files directly inside the directories given)");
	else if (!fs::is_regular_file(status))
		Refuse(input.Path(), "not a regular file");
	else
		return true;
	return false;
}

void InputCollector::Refuse(const fs::path& path, const std::string& why)
{
	problems_.push_back(DisplayPath(path) + ": " + why);
}

}  // namespace selfpack
