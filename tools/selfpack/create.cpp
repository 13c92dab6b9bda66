// create: a stub followed by one entry per input file. Of the stub, only its payload offset
// record changes: it takes the package's statement of its payload's and its record's length.
//
// Every input and the stub are looked at before anything is written (create_inputs.h,
// create_stub.h), so that a bad one is refused with nothing made; the package itself goes
// through PackageOutput, written by PackageCopier (create_copy.h).
#include "tools/selfpack/commands.h"

#include "archive/integrity.h"
#include "archive/payload.h"
#include "archive/tree.h"
#include "tools/selfpack/create_copy.h"
#include "tools/selfpack/create_inputs.h"
#include "tools/selfpack/create_stub.h"
#include "tools/selfpack/package_output.h"
#include "tools/selfpack/payload_writer.h"
#include "tools/selfpack/progress.h"
#include "tools/selfpack/text.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace selfpack {

namespace {

// Opens the output, as tar opens its archive before its inputs, so that it can be told among
// them. Returns why it cannot be written, a problem said with the inputs'; empty when it can.
std::string OpenOutput(const std::string& path, std::optional<PackageOutput>& out)
{
	try
	{
		out.emplace(path);
	}
	catch (const Error& e)
	{
		return e.what();
	}
	return {};
}

// Lists that name no path are no path at all, which is more likely a mistake than a wish.
bool NamesNoPath(const CreateOptions& options, const InputCollector& inputs)
{
	return options.terminator && inputs.Given() == 0 && inputs.Excluded() == 0 && inputs.Problems().empty();
}

// Opens and checks the stub; returns why it cannot serve, a problem said with the inputs';
// empty when it can.
std::string OpenStub(const CreateOptions& options, const InputCollector& inputs, PackageStub& stub)
{
	try
	{
		stub.Open(options.stub);
	}
	catch (const Error& e)
	{
		return e.what();
	}
	const std::optional<SysFileIdentity> identity = stub.Identity();
	if (identity && inputs.IsTheOutput(*identity))
		return DisplayName(options.output) + ": the output is also an input (" + DisplayName(stub.Path()) + ")";
	return {};
}

// Says each problem met on its line; whether there was any.
bool SayProblems(const InputCollector& inputs)
{
	for (const std::string& problem : inputs.Problems())
		Print(stderr, "selfpack: %s\n", problem.c_str());
	return !inputs.Problems().empty();
}

// What the entries add to the payload: their contents' bytes, and those with the entries'
// headers.
struct EntriesSize
{
	std::uint64_t content = 0;
	std::uint64_t length = 0;
};

EntriesSize SizeOfEntries(const std::vector<Input>& inputs)
{
	EntriesSize size;
	std::string header;
	for (const Input& input : inputs)
	{
		header.clear();
		payload::AppendEntryHeader(header, input.name, input.size);
		size.content += input.size;
		size.length += header.size() + input.size;
	}
	return size;
}

// The stub's record as the package has it: stating its payload's length, its integrity
// record's and its tree part's, so that no reader has to search for where they end.
PAYLOAD_STUB_RECORD StatedRecord(
	const StubRecord& stub, std::uint64_t payloadLength, bool integrity, std::size_t entries)
{
	PAYLOAD_STUB_RECORD stated = stub.record;
	// No payload at all (no input, no terminator) leaves the bare stub, which states nothing.
	if (payloadLength > 0)
	{
		const DWORD count = static_cast<DWORD>(entries);
		EncodePayloadStatement(stated.statement, payloadLength, integrity ? IntegrityRecordLength(count) : 0);
		EncodeTreeStatement(stated.tree, TreePartLength(count));
	}
	return stated;
}

// Writes the tree part behind the record (recordDigest its own digest, null without one): a
// Windows package keeps no mode, which its files have none of there, and its times to the
// 100 nanoseconds Windows keeps, so that either system's tool makes the same package.
void WriteTreePart(PackageOutput& out, const std::vector<Input>& inputs, const BYTE* recordDigest, Target target)
{
	CTreePartWriter tree(recordDigest);
	std::string part;
	part.reserve(TREE_ATTRIBUTES_SIZE * 4096);
	BYTE field[TREE_ATTRIBUTES_SIZE];
	for (const Input& input : inputs)
	{
		ENTRY_ATTRIBUTES attributes = input.attributes;
		if (target == Target::Windows)
		{
			attributes.nMode = TREE_NO_MODE;
			if (attributes.HasTime())
				attributes.nNanoseconds -= attributes.nNanoseconds % 100;
		}
		tree.Add(attributes, field);
		part.append(reinterpret_cast<const char*>(field), sizeof field);
		if (part.size() >= part.capacity())
		{
			out.Write(part.data(), part.size());
			part.clear();
		}
	}
	BYTE footer[TREE_FOOTER_SIZE];
	tree.Finish(footer);
	part.append(reinterpret_cast<const char*>(footer), sizeof footer);
	out.Write(part.data(), part.size());
}

// Writes the package: the stub, the inputs' entries, the terminator, the integrity record and
// the tree part, as the options ask; then puts it in place.
void WritePackage(const CreateOptions& options, PackageOutput& out, PackageStub& stub, InputCollector& collected)
{
	std::vector<Input>& inputs = collected.Inputs();
	const EntriesSize entries = SizeOfEntries(inputs);
	// The record lies behind the terminator, where the stub never reads entries.
	const bool integrity = options.integrity && options.terminator;
	const std::uint64_t payloadLength = entries.length + (options.terminator ? 1 : 0);
	const PAYLOAD_STUB_RECORD stated = StatedRecord(stub.Record(), payloadLength, integrity, inputs.size());

	out.Begin();
	// Names listed as they are packed, where the package itself does not go.
	std::FILE* names = options.output == "-" ? stderr : stdout;
	Progress progress("packed", static_cast<unsigned>(inputs.size()), entries.content, !options.verbose);
	PackageCopier copier(out, progress, integrity, collected.Folders());
	copier.CopyStub(stub.File(), stub.Record().position, stated);
	for (Input& input : inputs)
	{
		copier.CopyEntry(input);
		if (options.verbose)
			Print(names, "%s\n", DisplayName(input.name).c_str());
	}
	if (options.terminator)
		copier.WritePayload(&PAYLOAD_TERMINATOR, 1);
	std::string record;
	if (integrity)
	{
		record = copier.IntegrityRecord();
		out.Write(record.data(), record.size());
	}
	// The record's own digest ends it.
	if (payloadLength > 0)
		WriteTreePart(out, inputs,
			integrity ? reinterpret_cast<const BYTE*>(record.data() + record.size() - DIGEST_SIZE) : nullptr,
			stub.GetTarget());
	out.Commit();
}

bool EndsWithExe(const std::string& name)
{
	return name.size() >= 4 && CaseKey(name.substr(name.size() - 4)) == CaseKey(".exe");
}

// What was made may not be what was meant: says where it differs.
void NoteSurprises(const CreateOptions& options, const InputCollector& inputs, Target target, bool straight)
{
	const std::string outputName = TextOf(PathOf(options.output).filename());
	if (inputs.Inputs().empty() && inputs.Excluded() > 0)
		Print(stderr, "selfpack: %s: holds no file: --exclude left out every input\n",
			DisplayName(options.output).c_str());
	else if (inputs.Inputs().empty() && inputs.Given() > 0)
		Print(stderr, "selfpack: %s: holds no file: the directories given hold none\n",
			DisplayName(options.output).c_str());
	for (const std::string& pattern : inputs.Excludes().UnmatchedPathPatterns())
		Print(stderr, "selfpack: --exclude %s: no path as given matches it, so it left out nothing\n",
			Quoted(pattern).c_str());
	// Windows' is the default target, which a first package on Linux may not have meant.
	if (target == Target::Windows && !straight && !EndsWithExe(outputName))
		Print(stderr, "selfpack: %s: a Windows program, which Windows runs only under a name ending in .exe%s\n",
			DisplayName(options.output).c_str(),
			options.target || SYS_WINDOWS_FILE_NAMES ? "" : " (--target linux makes a package for Linux)");
}

}  // namespace

int Create(const CreateOptions& options)
{
	std::optional<PackageOutput> out;
	const std::string outputProblem = OpenOutput(options.output, out);
	InputCollector inputs(options, out ? out->Existing() : std::nullopt);
	if (!outputProblem.empty())
		inputs.AddProblem(outputProblem);
	for (const InputPath& operand : options.paths)
		inputs.AddOperand(operand);
	if (NamesNoPath(options, inputs))
	{
		Print(stderr,
			"selfpack create: no PATH given, nor any in the lists: refusing to make an empty package "
			"(see 'selfpack create --help')\n");
		return kExitUsage;
	}
	inputs.MeasureInputs();
	// The stub is looked at before the names, as its target's rules judge them.
	PackageStub stub(options.target);
	const std::string stubProblem = OpenStub(options, inputs, stub);
	// A package written straight through has no name of its own to keep entries from.
	inputs.CheckNames(
		out && out->IsStraight() ? "" : TextOf(PathOf(options.output).filename()), NameSystemOf(stub.GetTarget()));
	if (!stubProblem.empty())
		inputs.AddProblem(stubProblem);
	if (SayProblems(inputs))
		return kExitFailed;
	WritePackage(options, *out, stub, inputs);
	NoteSurprises(options, inputs, stub.GetTarget(), out->IsStraight());
	return kExitOk;
}

}  // namespace selfpack
