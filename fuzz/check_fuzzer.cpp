// `selfpack check` over arbitrary bytes as a package file. Its reading path goes beyond the
// entry loop's: it finds the payload offset record in the package, positions the file at
// the offset and reads the entries with a sink of its own.
//
// An input whose first byte is even is the whole package file. Otherwise the rest of the
// input is a payload behind a minimal stub (an offset record and nothing else), and the
// command's exit code must say what the reference model says: problems exactly when a name
// would be refused, a folder entry holds content, an entry finds no place among the earlier
// ones (a path through a file, a file where a folder is), or the payload is damaged. The model
// knows no integrity record: an input that ends with a record's footer, whose digests decide
// check's verdict too, is only run.
#include "archive/integrity.h"
#include "fuzz_check.h"
#include "reference_reader.h"
#include "stub/name_rule.h"
#include "tools/selfpack/commands.h"
#include "tools/selfpack/text.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

const char kPackageName[] = "package";

bool ExpectProblems(const std::uint8_t* data, std::size_t size)
{
	const ReferencePayload payload = ReadReferencePayload(data, size);
	if (payload.end == ReferenceEnd::damaged)
		return true;
	// The files and folders (ending in '/') the entries make, by Windows' letter case: the
	// minimal stub names no target, which check takes for Windows.
	std::set<std::string> files;
	std::set<std::string> folders;
	for (const ReferenceEntry& entry : payload.entries)
	{
		if (CheckEntryName(entry.name.data(), static_cast<int>(entry.name.size()), kPackageName, NAME_SYSTEM_WINDOWS) !=
			nullptr)
			return true;
		// A folder entry holds no content.
		if (entry.name.back() == '/' && !entry.content.empty())
			return true;
		const std::string key = selfpack::CaseKey(entry.name);
		for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
			if (files.count(key.substr(0, slash)) != 0)
				return true;
		if (key.back() != '/' && folders.count(key + '/') != 0)
			return true;
		for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
			folders.insert(key.substr(0, slash + 1));
		if (key.back() != '/')
			files.insert(key);
	}
	return false;
}

struct Scratch
{
	fs::path root;
	Scratch()
	{
		std::string pattern = (fs::temp_directory_path() / "selfpack-fuzz-XXXXXX").string();
		FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
		root = pattern;
	}
	~Scratch()
	{
		std::error_code error;
		fs::remove_all(root, error);
	}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static Scratch scratch;
	if (size == 0)
		return 0;
	const bool withStub = (data[0] & 1) != 0;
	const std::string path = (scratch.root / kPackageName).string();
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		if (withStub)
			out << MinimalPackageStub();
		out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
		FUZZ_CHECK(out.good());
	}
	const int exitCode = selfpack::RunGuarded([&] { return selfpack::Check(path); });
	FUZZ_CHECK(exitCode == selfpack::kExitOk || exitCode == selfpack::kExitFailed);
	const bool endsWithFooter = size - 1 >= INTEGRITY_FOOTER_SIZE &&
		std::memcmp(data + size - INTEGRITY_FOOTER_SIZE, INTEGRITY_MAGIC, INTEGRITY_MAGIC_LENGTH) == 0;
	if (withStub && !endsWithFooter)
		FUZZ_CHECK((exitCode == selfpack::kExitFailed) == ExpectProblems(data + 1, size - 1));
	return 0;
}
