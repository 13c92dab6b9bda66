// create: a stub, unchanged, followed by one entry per input file.
//
// Every input is looked at before anything is written, so that a bad one is refused with
// nothing made; the package itself goes through AtomicOutput.
#include "tools/selfpack/commands.h"

#include "archive/payload.h"
#include "archive/payload_writer.h"
#include "framework/afxwin.h"
#include "stub/name_rule.h"
#include "tools/selfpack/atomic_output.h"
#include "tools/selfpack/package_file.h"
#include "tools/selfpack/progress.h"
#include "tools/selfpack/text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

namespace fs = std::filesystem;

namespace selfpack {

namespace {

const UINT kCopyChunk = 1024 * 1024;
const std::uint64_t kMaxEntrySize = 0xFFFFFFFF;  // the size field's width

struct Input
{
	std::string path;
	std::string name;     // the entry's name: the file's own name
	std::string caseKey;  // the name without regard to letter case
	std::uint32_t size = 0;
};

Input MakeInput(const fs::path& path)
{
	Input input;
	input.path = path.string();
	input.name = path.filename().string();
	input.caseKey = CaseKey(input.name);
	return input;
}

// The regular files directly inside a directory, in ascending order of name without regard
// to letter case, as the stub extracts them.
std::vector<Input> ListDirectory(const fs::path& directory)
{
	std::vector<Input> inputs;
	std::error_code error;
	fs::directory_iterator it(directory, error);
	for (; !error && it != fs::directory_iterator(); it.increment(error))
	{
		// The entry's type as the listing gave it: no look-up of its own per file.
		bool isDirectory = it->is_directory(error);
		bool isRegular = !error && it->is_regular_file(error);
		if (error)
			break;
		if (isDirectory)
			throw Error(DisplayName(it->path().string()) +
				": a subdirectory (a package holds only the files directly inside the "
				"directories given)");
		if (!isRegular)
			throw Error(DisplayName(it->path().string()) + ": not a regular file");
		inputs.push_back(MakeInput(it->path()));
	}
	if (error)
		throw Error(directory.string() + ": cannot list: " + error.message());
	std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) {
		return a.caseKey != b.caseKey ? a.caseKey < b.caseKey : a.name < b.name;
	});
	return inputs;
}

std::vector<Input> CollectInputs(const std::vector<std::string>& paths)
{
	std::vector<Input> inputs;
	for (const std::string& path : paths)
	{
		std::error_code error;
		fs::file_status status = fs::status(path, error);
		if (status.type() == fs::file_type::not_found)
			throw Error(path + ": no such file or directory");
		if (error)
			throw Error(path + ": " + error.message());
		if (fs::is_directory(status))
		{
			std::vector<Input> listed = ListDirectory(path);
			inputs.insert(inputs.end(), listed.begin(), listed.end());
		}
		else if (fs::is_regular_file(status))
			inputs.push_back(MakeInput(path));
		else
			throw Error(path + ": not a regular file or directory");
	}
	return inputs;
}

// Refuses every name the stub would not write, and names that would reach one file.
void CheckNames(const std::vector<Input>& inputs, const std::string& packageName)
{
	std::map<std::string, const Input*> seen;
	for (const Input& input : inputs)
	{
		// A name that is not ASCII goes in the 16-bit form, which needs it to be UTF-8.
		if (!IsUtf8(input.name))
			throw Error(DisplayName(input.path) + ": its name is not valid UTF-8");
		LPCSTR refusal = CheckEntryName(input.name.c_str(), static_cast<int>(input.name.size()), packageName.c_str());
		if (refusal != nullptr)
			throw Error(DisplayName(input.path) + ": cannot be packed: " + refusal);
		auto [it, fresh] = seen.emplace(input.caseKey, &input);
		if (!fresh)
			throw Error(DisplayName(input.path) +
				(it->second->name == input.name ? ": has the same name as "
												: ": its name differs only in letter case from ") +
				DisplayName(it->second->path));
	}
}

// Opens every input to learn that it is readable and small enough, and records its size.
// The open is the file's one look-up by path before the copy; the size comes from the open
// file.
void MeasureInputs(std::vector<Input>& inputs)
{
	for (Input& input : inputs)
	{
		CFile file;
		OpenForReading(file, input.path);
		std::uint64_t size = file.GetLength();
		if (size > kMaxEntrySize)
			throw Error(input.path + ": 4 GiB or larger (" + std::to_string(size) + " bytes); an entry holds less");
		input.size = static_cast<std::uint32_t>(size);
	}
}

void RefuseOutputAmongInputs(const std::string& output, const std::vector<std::string>& inputs)
{
	// An output that does not exist yet is no input.
	std::error_code error;
	if (!fs::exists(output, error))
		return;
	for (const std::string& input : inputs)
	{
		if (fs::equivalent(output, input, error))
			throw Error(output + ": the output is also an input (" + input + ")");
	}
}

// Copies count bytes of file to out, or everything when count is not given; raises Error
// when the file holds a different number of bytes, as a file changed since it was measured.
class Copier
{
public:
	Copier(AtomicOutput& out, Progress& progress) : out_(out), progress_(progress), buffer_(kCopyChunk) {}

	std::uint64_t CopyAll(CFile& file)
	{
		std::uint64_t copied = 0;
		for (UINT n; (n = file.Read(buffer_.data(), kCopyChunk)) > 0; copied += n)
			out_.Write(buffer_.data(), n);
		return copied;
	}

	void CopyExactly(CFile& file, const Input& input)
	{
		// The last read asks for one byte more than is left, so that a file that grew since it
		// was measured shows without a read of its own.
		std::uint32_t left = input.size;
		for (;;)
		{
			UINT asked = left < kCopyChunk ? left + 1 : kCopyChunk;
			UINT n = file.Read(buffer_.data(), asked);
			if (n > left || (n == 0 && left > 0))
				throw Error(input.path + ": changed while being packed");
			if (n == 0)
				break;
			out_.Write(buffer_.data(), n);
			left -= n;
			bytes_ += n;
			progress_.Update(files_, bytes_);
			if (left == 0 && asked > n)
				break;  // the file ended where it should
		}
		progress_.Update(++files_, bytes_);
	}

private:
	AtomicOutput& out_;
	Progress& progress_;
	std::vector<char> buffer_;
	unsigned files_ = 0;
	std::uint64_t bytes_ = 0;
};

// The target's stub beside the tool (the build tree) or in ../lib/selfpack/ (the installed
// layout). Raises Error, naming both places, when neither has it.
std::string FindStub(Target target)
{
	const char* name = target == Target::Windows ? "selfpack-stub-windows.exe" : "selfpack-stub-linux";
	fs::path toolDir = fs::path(static_cast<LPCSTR>(AfxGetModulePath())).parent_path();
	const fs::path candidates[] = {toolDir / name, toolDir.parent_path() / "lib" / "selfpack" / name};
	for (const fs::path& candidate : candidates)
	{
		std::error_code ignored;
		if (fs::is_regular_file(candidate, ignored))
			return candidate.string();
	}
	throw Error(std::string("no ") + (target == Target::Windows ? "Windows" : "Linux") + " stub in " +
		candidates[0].string() + " or " + candidates[1].string() + " (give one with --stub FILE)");
}

}  // namespace

int Create(const CreateOptions& options)
{
	std::vector<Input> inputs = CollectInputs(options.paths);
	CheckNames(inputs, fs::path(options.output).filename().string());
	MeasureInputs(inputs);

	std::string stubPath = options.stub.empty() ? FindStub(options.target) : options.stub;
	std::vector<std::string> inputPaths{stubPath};
	for (const Input& input : inputs)
		inputPaths.push_back(input.path);
	RefuseOutputAmongInputs(options.output, inputPaths);
	CFile stub;
	OpenForReading(stub, stubPath);
	CheckStub(stub, stubPath);
	stub.Seek(0, CFile::begin);

	std::uint64_t totalBytes = 0;
	for (const Input& input : inputs)
		totalBytes += input.size;
	AtomicOutput out(options.output);
	Progress progress("packed", totalBytes);
	Copier copier(out, progress);
	copier.CopyAll(stub);
	for (const Input& input : inputs)
	{
		std::string header;
		payload::AppendEntryHeader(header, input.name, input.size);
		out.Write(header.data(), header.size());
		CFile file;
		OpenForReading(file, input.path);
		copier.CopyExactly(file, input);
	}
	if (options.terminator)
		out.Write(&PAYLOAD_TERMINATOR, 1);
	out.MakeExecutable();
	out.Commit();
	return kExitOk;
}

}  // namespace selfpack
