// create: a stub followed by one entry per input file. Of the stub, only its payload offset
// record changes: it takes the package's statement of its payload's and its record's length.
//
// Every input is looked at before anything is written, so that a bad one is refused with
// nothing made; the package itself goes through AtomicOutput.
#include "tools/selfpack/commands.h"

#include "archive/integrity.h"
#include "archive/payload.h"
#include "framework/afxwin.h"
#include "stub/folder.h"
#include "stub/name_rule.h"
#include "stub/output_file.h"
#include "tools/selfpack/atomic_output.h"
#include "tools/selfpack/package_file.h"
#include "tools/selfpack/path_list.h"
#include "tools/selfpack/payload_writer.h"
#include "tools/selfpack/progress.h"
#include "tools/selfpack/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace selfpack {

namespace {

// Small enough that a piece stays in the processor's cache from its read through its digest
// to its write: with pieces of 1 MiB, the read into the buffer took a third of the time of a
// 1 GiB create on tmpfs, with pieces of 64 KiB a tenth.
const UINT kCopyChunk = 64 * 1024;
const std::uint64_t kMaxEntrySize = 0xFFFFFFFF;  // the size field's width
// Descriptors left free for everything else when the measured inputs are held open.
const std::size_t kSpareDescriptors = 64;

// A directory given, listed through the folder opened once, whose files are opened by their
// names in it.
struct ListedFolder
{
	fs::path path;
	std::string givenPrefix;  // the path as given, and '/', for --exclude's patterns with a slash
	// What the lexically normal path of a file in it starts with, computed once: the file's is
	// this and its name.
	std::string normalPrefix;
	CFolder folder;
};

struct Input
{
	fs::path given;  // the path the user named; empty for a file found in a listed folder
	const ListedFolder* folder = nullptr;
	std::string name;     // the entry's name: the file's own name
	std::string caseKey;  // the name without regard to letter case
	std::uint32_t size = 0;
	bool leftoverName = false;  // named as a temporary file of ours: a leftover if it is a package
	SysFileState state{};       // as measured, which reading it must leave as it is
	CSysFileHolder file;        // held open from the measuring to the copy, while descriptors last

	// The path, as given or found; text only in messages and for the system. Composed only
	// when asked for: path arithmetic costs more than all else create does for a small file.
	fs::path Path() const { return folder != nullptr ? folder->path / PathOf(name) : given; }
	// The lexically normal path's text, by which a file given twice is known.
	std::string NormalPath() const
	{
		return folder != nullptr ? folder->normalPrefix + name : TextOf(given.lexically_normal());
	}
};

// The type of a listed entry as the listing gave it (not following a link), so that it needs
// no look-up of its own; none where the listing did not say.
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

// The path as the user gave it (relative to its -C), parts joined by '/', as --exclude's
// patterns with a slash are matched against it.
std::string GivenPathText(const fs::path& path)
{
	return path.generic_u8string();
}

// A path as the tool's lines show it.
std::string Shown(const fs::path& path)
{
	return DisplayName(TextOf(path));
}

// "path: what: the system's reason".
std::string SystemProblem(const fs::path& path, const char* what, int error)
{
	return Shown(path) + ": " + what + ": " + static_cast<LPCSTR>(AfxGetSystemErrorText(error));
}

// Opens the input for reading: 0, or the system's error code.
int OpenInput(const Input& input, CSysFileHolder& file)
{
	return input.folder != nullptr
		? SysOpenForReadIn(input.folder->folder.GetHandle(), input.name.c_str(), file.Receive())
		: SysOpenForRead(TextOf(input.given).c_str(), file.Receive());
}

// Whether the open file begins as every package does, with a stub's executable header; the
// file is read from its start again afterwards.
bool BeginsAsAPackage(SysFile file)
{
	CFile view(file);
	const bool begins = StubTarget(view).has_value();
	view.Seek(0, CFile::begin);
	return begins;
}

Input MakeInput(const fs::path& given)
{
	Input input;
	input.given = given;
	input.name = TextOf(given.filename());
	input.caseKey = CaseKey(input.name);
	return input;
}

// The inputs of a package, and every problem met while looking at them, each as its line:
// create writes nothing unless the list of problems stays empty.
class Collector
{
public:
	// output: the file the package replaces or writes into, when there is one.
	Collector(const CreateOptions& options, std::optional<SysFileIdentity> output)
		: options_(options), excludes_(options.excludes), output_(output)
	{
	}

	void AddOperand(const InputPath& operand)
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

	// Refuses every name the stub would not write by the rules of names, and names that would
	// reach one file there.
	void CheckNames(const std::string& packageName, NAME_SYSTEM names)
	{
		std::unordered_map<std::string_view, const Input*> seen(inputs_.size());
		for (const Input& input : inputs_)
		{
			// A name that is not ASCII goes in the 16-bit form, which needs it to be UTF-8.
			if (!IsUtf8(input.name))
			{
				Refuse(input.Path(), "its name is not valid UTF-8");
				continue;
			}
			LPCSTR refusal =
				CheckEntryName(input.name.c_str(), static_cast<int>(input.name.size()), packageName.c_str(), names);
			if (refusal != nullptr)
			{
				Refuse(input.Path(), std::string("cannot be packed: ") + refusal);
				continue;
			}
			auto [it, fresh] = seen.emplace(names == NAME_SYSTEM_LINUX ? input.name : input.caseKey, &input);
			if (!fresh)
				Refuse(input.Path(),
					(it->second->name == input.name ? "has the same name as "
													: "its name differs only in letter case from ") +
						Shown(it->second->Path()));
		}
	}

	// Opens every input to learn that it is readable and small enough, and records its size
	// and state. The open is the file's one look-up by name before the copy, and it stays open
	// for the copy while the system allows the descriptors; all else comes from the open file.
	// The output met inside a directory given is left out, as a second run of the same
	// command meets the first one's package.
	void MeasureInputs()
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
			if (mayRepeat && !seenPaths.insert(input.NormalPath()).second)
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
						DisplayName(options_.output) + ": the output is also an input (" + Shown(input.Path()) + ")");
				else
					LeaveOut(input.Path(), "it is the package being written");
				continue;
			}
			// A name alone may be a user's: only a package under it is a leftover.
			if (input.leftoverName && BeginsAsAPackage(input.file.GetHandle()))
			{
				LeaveOut(input.Path(), "it is the temporary file of a package being written");
				continue;
			}
			if (mayRepeat && !seen.emplace(input.state.identity.nVolume, input.state.identity.nFile, input.name).second)
				continue;
			const std::uint64_t size = input.state.nSize;
			if (size > kMaxEntrySize)
				Refuse(input.Path(), "4 GiB or larger (" + std::to_string(size) + " bytes); an entry holds less");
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

	// Whether the open file is the output itself, which the copy would read while replacing it.
	bool IsTheOutput(const SysFileIdentity& file) const { return output_ && SysIsSameFile(*output_, file); }

	void Refuse(const fs::path& path, const std::string& why) { problems_.push_back(Shown(path) + ": " + why); }
	void AddProblem(const std::string& line) { problems_.push_back(line); }

	const std::vector<Input>& Inputs() const { return inputs_; }
	std::vector<Input>& Inputs() { return inputs_; }
	const std::vector<std::string>& Problems() const { return problems_; }
	unsigned Excluded() const { return excluded_; }
	unsigned Given() const { return given_; }
	const ExcludePatterns& Excludes() const { return excludes_; }

private:
	// The paths of a list, one a line, as if each had been given where the list was.
	void AddList(const InputPath& list)
	{
		std::vector<std::string> paths;
		try
		{
			paths = ReadPathList(list.path, list.directory);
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
	void AddGiven(const fs::path& path, const fs::path& given)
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

	// The regular files directly inside a directory, in ascending order of name without
	// regard to letter case, as the stub extracts them. A symbolic link inside is followed
	// only with --dereference: nobody named the file it points to.
	void AddDirectory(const fs::path& directory, const fs::path& given)
	{
		// The directory is listed through the folder opened once, whatever its path's length,
		// and its files are opened by their names in it.
		auto folder = std::make_unique<ListedFolder>();
		folder->path = directory;
		folder->givenPrefix = GivenPathText(given);
		if (folder->givenPrefix.empty() || folder->givenPrefix.back() != '/')
			folder->givenPrefix += '/';
		// Lexical normalization keeps a file's own name, the last part, as it is.
		const std::string normal = TextOf((directory / "x").lexically_normal());
		folder->normalPrefix = normal.substr(0, normal.size() - 1);
		// A directory given again holds the same files, whose refusals are said once.
		if (!listedDirectories_.insert(folder->normalPrefix).second)
			return;
		int error = folder->folder.Open((TextOf(directory) + SYS_PATH_SEPARATOR).c_str());
		const ListedFolder* opened = folder.get();
		folders_.push_back(std::move(folder));
		// In order of name first, so that the refusals come in that order too. Each file keeps
		// the type the listing gave it, so that it needs no look-up of its own.
		struct Listed
		{
			std::string name;
			std::string caseKey;
			fs::file_type type;
		};
		std::vector<Listed> listed;
		if (error == 0)
			error = SysListFolder(
				opened->folder.GetHandle(),
				[](void* context, const char* name, SysEntryKind kind) {
					static_cast<std::vector<Listed>*>(context)->push_back({name, CaseKey(name), ListedType(kind)});
					return true;
				},
				&listed);
		if (error != 0)
			Refuse(directory, "cannot list: " + std::string(AfxGetSystemErrorText(error)));
		std::vector<std::size_t> order(listed.size());
		for (std::size_t i = 0; i < order.size(); ++i)
			order[i] = i;
		std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
			const Listed& x = listed[a];
			const Listed& y = listed[b];
			int byKey = x.caseKey.compare(y.caseKey);
			return byKey != 0 ? byKey < 0 : x.name < y.name;
		});
		inputs_.reserve(inputs_.size() + listed.size());
		for (std::size_t i : order)
		{
			Listed& file = listed[i];
			Input& input = inputs_.emplace_back();
			input.folder = opened;
			input.name = std::move(file.name);
			input.caseKey = std::move(file.caseKey);
			if (!IsPackable(input, file.type))
				inputs_.pop_back();
		}
	}

	// Whether a file found inside a directory, of the type the listing gave, goes into the
	// package; refuses it, or notes why it is left out, when not.
	bool IsPackable(Input& input, fs::file_type listedType)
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
			Refuse(
				input.Path(), "a subdirectory (a package holds only the files directly inside the directories given)");
		else if (!fs::is_regular_file(status))
			Refuse(input.Path(), "not a regular file");
		else
			return true;
		return false;
	}

	static void LeaveOut(const fs::path& path, const char* why)
	{
		Print(stderr, "selfpack: %s: left out: %s\n", Shown(path).c_str(), why);
	}

	const CreateOptions& options_;
	ExcludePatterns excludes_;
	std::optional<SysFileIdentity> output_;
	std::vector<std::unique_ptr<ListedFolder>> folders_;
	std::unordered_set<std::string>
		listedDirectories_;  // their normalPrefix  // the listed directories, for the inputs' opens
	std::vector<Input> inputs_;
	std::vector<std::string> problems_;
	unsigned excluded_ = 0;  // files and directories that --exclude left out
	unsigned given_ = 0;     // files and directories named, in the operands or their lists
};

// Writes the package: the stub's bytes as they are, then the payload. When asked to, it
// digests the payload and each entry as they pass, for the integrity record. Raises Error
// when an input holds a different number of bytes than measured, or its size or times moved
// while it was read, as a file changed since (tar's "file changed as we read it").
class Copier
{
public:
	Copier(AtomicOutput& out, Progress& progress, bool digest)
		: out_(out), progress_(progress), digest_(digest), buffer_(new char[kCopyChunk])
	{
	}

	// Copies the stub with its payload offset record, at recordAt, replaced by record.
	void CopyStub(CFile& file, std::uint64_t recordAt, const PAYLOAD_STATEMENT_RECORD& record)
	{
		const char* replacement = reinterpret_cast<const char*>(&record);
		const std::uint64_t recordEnd = recordAt + sizeof record;
		std::uint64_t at = 0;
		for (UINT n; (n = file.Read(buffer_.get(), kCopyChunk)) > 0; at += n)
		{
			const std::uint64_t from = std::max(at, recordAt);
			const std::uint64_t to = std::min(at + n, recordEnd);
			if (from < to)
				std::memcpy(buffer_.get() + (from - at), replacement + (from - recordAt), to - from);
			out_.Write(buffer_.get(), n);
		}
	}

	void WritePayload(const void* data, std::size_t size)
	{
		out_.Write(data, size);
		if (digest_)
			payloadDigest_.Update(data, size);
	}

	void CopyEntry(SysFile file, const Input& input)
	{
		header_.clear();
		payload::AppendEntryHeader(header_, input.name, input.size);
		WritePayload(header_.data(), header_.size());
		if (digest_)
			BeginEntryDigest(entryDigest_, input.name.data(), static_cast<DWORD>(input.name.size()), input.size);
		// The last read asks for one byte more than is left, so that a file that grew since it
		// was measured shows without a read of its own.
		std::uint32_t left = input.size;
		for (;;)
		{
			UINT asked = left < kCopyChunk ? left + 1 : kCopyChunk;
			std::uint32_t n = 0;
			int error = SysRead(file, buffer_.get(), asked, &n);
			if (error != 0)
				throw Error(SystemProblem(input.Path(), "cannot read", error));
			if (n > left || (n == 0 && left > 0))
				throw Error(Shown(input.Path()) + ": changed while being packed");
			if (n == 0)
				break;
			WritePayload(buffer_.get(), n);
			if (digest_)
				entryDigest_.Update(buffer_.get(), n);
			left -= n;
			bytes_ += n;
			progress_.Update(files_, bytes_);
			if (left == 0 && asked > n)
				break;  // the file ended where it should
		}
		SysFileState after;
		int error = SysGetFileState(file, &after);
		if (error != 0)
			throw Error(SystemProblem(input.Path(), "cannot look at it", error));
		if (!SysIsSameState(after, input.state))
			throw Error(Shown(input.Path()) + ": changed while being packed");
		if (digest_)
		{
			BYTE digest[DIGEST_SIZE];
			entryDigest_.Finish(digest);
			entryDigests_.append(reinterpret_cast<const char*>(digest), DIGEST_SIZE);
		}
		progress_.Update(++files_, bytes_);
	}

	// The record for the payload written so far, which must end with its terminator.
	std::string IntegrityRecord() const
	{
		BYTE digest[DIGEST_SIZE];
		payloadDigest_.Finish(digest);
		std::string record;
		payload::AppendIntegrityRecord(record, digest, entryDigests_);
		return record;
	}

private:
	AtomicOutput& out_;
	Progress& progress_;
	bool digest_;
	// Not cleared: small files touch only the first pages of it.
	std::unique_ptr<char[]> buffer_;
	std::string header_;  // an entry's fields before its content, reused
	CPayloadDigest payloadDigest_;
	CDigest entryDigest_;
	std::string entryDigests_;
	unsigned files_ = 0;
	std::uint64_t bytes_ = 0;
};

bool EndsWithExe(const std::string& name)
{
	return name.size() >= 4 && CaseKey(name.substr(name.size() - 4)) == CaseKey(".exe");
}

// The stub's file, which can tell whether it is the output.
class StubFile : public CFile
{
public:
	bool IsOutputOf(const Collector& collector) const
	{
		SysFileIdentity identity{};
		return SysGetFileIdentity(m_hFile, &identity) == 0 && collector.IsTheOutput(identity);
	}
};

// The target's stub beside the tool (the build tree) or in ../lib/selfpack/ (the installed
// layout). Raises Error, naming both places, when neither has it.
const char* TargetName(Target target)
{
	return target == Target::Windows ? "Windows" : "Linux";
}

std::string FindStub(Target target)
{
	const char* name = target == Target::Windows ? "selfpack-stub-windows.exe" : "selfpack-stub-linux";
	fs::path toolDir = PathOf(static_cast<LPCSTR>(AfxGetModulePath())).parent_path();
	const fs::path candidates[] = {toolDir / name, toolDir.parent_path() / "lib" / "selfpack" / name};
	for (const fs::path& candidate : candidates)
	{
		std::error_code ignored;
		if (fs::is_regular_file(candidate, ignored))
			return TextOf(candidate);
	}
	throw Error(std::string("no ") + TargetName(target) + " stub in " + Shown(candidates[0]) + " or " +
		Shown(candidates[1]) + " (give one with --stub FILE)");
}

}  // namespace

int Create(const CreateOptions& options)
{
	// The output is opened first, as tar opens its archive, so that it can be told among the
	// inputs.
	std::optional<AtomicOutput> out;
	std::string outputProblem;
	try
	{
		out.emplace(options.output);
	}
	catch (const Error& e)
	{
		outputProblem = e.what();
	}
	Collector collector(options, out ? out->Existing() : std::nullopt);
	if (!outputProblem.empty())
		collector.AddProblem(outputProblem);
	for (const InputPath& operand : options.paths)
		collector.AddOperand(operand);
	// Lists that name no path are no path at all, which is more likely a mistake than a wish.
	if (options.terminator && collector.Given() == 0 && collector.Excluded() == 0 && collector.Problems().empty())
	{
		Print(stderr,
			"selfpack create: no PATH given, nor any in the lists: refusing to make an empty package "
			"(see 'selfpack create --help')\n");
		return kExitUsage;
	}
	collector.MeasureInputs();

	// The stub is looked at before the names, as its target's rules judge them; without
	// --target, a stub given decides the target.
	Target target = options.target.value_or(Target::Windows);
	std::string stubPath;
	StubFile stub;
	StubRecord stubRecord{};
	std::string stubProblem;
	try
	{
		stubPath = options.stub.empty() ? FindStub(target) : options.stub;
		OpenForReading(stub, stubPath);
		stubRecord = CheckStub(stub, stubPath);
		const std::optional<Target> stubTarget = StubTarget(stub);
		if (stubTarget && !options.target)
			target = *stubTarget;
		else if (stubTarget && *stubTarget != target)
			throw Error(DisplayName(stubPath) + ": a stub for " + TargetName(*stubTarget) + ", not for --target " +
				(target == Target::Windows ? "windows" : "linux"));
		if (stub.IsOutputOf(collector))
			stubProblem = DisplayName(options.output) + ": the output is also an input (" + DisplayName(stubPath) + ")";
	}
	catch (const Error& e)
	{
		stubProblem = e.what();
	}
	// A package written straight through has no name of its own to keep entries from.
	collector.CheckNames(
		out && out->IsStraight() ? "" : TextOf(PathOf(options.output).filename()), NameSystemOf(target));
	if (!stubProblem.empty())
		collector.AddProblem(stubProblem);
	if (!collector.Problems().empty())
	{
		for (const std::string& problem : collector.Problems())
			Print(stderr, "selfpack: %s\n", problem.c_str());
		return kExitFailed;
	}
	const std::vector<Input>& inputs = collector.Inputs();

	// The package states its payload's length and its record's in the stub's record, so that
	// no reader has to search for where they end.
	std::uint64_t totalBytes = 0;
	std::uint64_t payloadLength = options.terminator ? 1 : 0;
	std::string header;
	for (const Input& input : inputs)
	{
		header.clear();
		payload::AppendEntryHeader(header, input.name, input.size);
		totalBytes += input.size;
		payloadLength += header.size() + input.size;
	}
	// The record lies behind the terminator, where the stub never reads entries.
	const bool integrity = options.integrity && options.terminator;
	PAYLOAD_STATEMENT_RECORD stated = stubRecord.record;
	// No payload at all (no input, no terminator) leaves the bare stub, which states nothing.
	if (payloadLength > 0)
		EncodePayloadStatement(
			stated, payloadLength, integrity ? IntegrityRecordLength(static_cast<DWORD>(inputs.size())) : 0);

	stub.Seek(0, CFile::begin);
	out->Begin();
	// Names listed as they are packed, where the package itself does not go.
	std::FILE* names = options.output == "-" ? stderr : stdout;
	Progress progress("packed", static_cast<unsigned>(inputs.size()), totalBytes, !options.verbose);
	Copier copier(*out, progress, integrity);
	copier.CopyStub(stub, stubRecord.position, stated);
	for (Input& input : collector.Inputs())
	{
		// An input measured beyond the descriptors the system allows was closed: opened again.
		int error = input.file.GetHandle() != SYS_NO_FILE ? 0 : OpenInput(input, input.file);
		if (error != 0)
			throw Error(SystemProblem(input.Path(), "cannot open", error));
		copier.CopyEntry(input.file.GetHandle(), input);
		input.file.Close();
		if (options.verbose)
			Print(names, "%s\n", DisplayName(input.name).c_str());
	}
	if (options.terminator)
		copier.WritePayload(&PAYLOAD_TERMINATOR, 1);
	if (integrity)
	{
		const std::string record = copier.IntegrityRecord();
		out->Write(record.data(), record.size());
	}
	out->SetPermissions();
	out->Commit();
	// What was made may not be what was meant.
	const std::string outputName = TextOf(PathOf(options.output).filename());
	if (inputs.empty() && collector.Excluded() > 0)
		Print(stderr, "selfpack: %s: holds no file: --exclude left out every input\n",
			DisplayName(options.output).c_str());
	for (const std::string& pattern : collector.Excludes().UnmatchedPathPatterns())
		Print(stderr, "selfpack: --exclude %s: no path as given matches it, so it left out nothing\n",
			Quoted(pattern).c_str());
	if (target == Target::Windows && !out->IsStraight() && !EndsWithExe(outputName))
		Print(stderr, "selfpack: %s: a Windows program, which Windows runs only under a name ending in .exe\n",
			DisplayName(options.output).c_str());
	return kExitOk;
}

}  // namespace selfpack
