// The whole entry loop over arbitrary bytes taken as a staged payload: ReadEntries with the
// stub's folder writer, into a scratch directory that is emptied after each input.
//
// After each input the scratch directory must hold exactly the files that the reference
// model expects (names that pass the name rule, each with its last complete content), the
// directory around it nothing new, and the loop must have ended and reported as the model
// says.
#include "archive/archive.h"
#include "fuzz_check.h"
#include "reference_reader.h"
#include "stub/entry_loop.h"
#include "stub/folder.h"
#include "stub/folder_writer.h"
#include "stub/name_rule.h"
#include "support/memory_file.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char kOwnFileName[] = "package";

// Counts reports without printing them.
class CCountingLog : public CProblemLog
{
protected:
	void WriteLine(const CString&) override {}
};

struct Expected
{
	PAYLOAD_END end = PAYLOAD_ENDED;
	unsigned problems = 0;
	std::map<std::string, std::string> files;
};

Expected Model(const std::uint8_t* data, std::size_t size)
{
	const ReferencePayload payload = ReadReferencePayload(data, size);
	Expected expected;
	for (const ReferenceEntry& entry : payload.entries)
	{
		const bool allowed = CheckEntryName(entry.name.data(), static_cast<int>(entry.name.size()), kOwnFileName,
								 NAME_SYSTEM_WINDOWS) == nullptr;
		if (!allowed || (entry.complete && entry.name.size() > NAME_MAX))
			++expected.problems;  // skipped, or refused by the system
		else if (entry.complete)
			expected.files[entry.name] = entry.content;
	}
	expected.end = payload.end == ReferenceEnd::terminated ? PAYLOAD_TERMINATED
		: payload.end == ReferenceEnd::ended               ? PAYLOAD_ENDED
														   : PAYLOAD_DAMAGED;
	if (payload.end == ReferenceEnd::damaged)
		++expected.problems;
	return expected;
}

struct Scratch
{
	fs::path root;
	fs::path out;
	CFolder outFolder;

	Scratch()
	{
		std::string pattern = (fs::temp_directory_path() / "selfpack-fuzz-XXXXXX").string();
		FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
		root = pattern;
		out = root / "out";
		fs::create_directory(out);
		FUZZ_CHECK(outFolder.Open((out.string() + "/").c_str()) == 0);
	}
	~Scratch()
	{
		std::error_code error;
		fs::remove_all(root, error);
	}
};

std::string ReadWhole(const fs::path& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static Scratch scratch;
	const Expected expected = Model(data, size);

	CMemoryFile file(std::vector<BYTE>(data, data + size));
	CCountingLog log;
	PAYLOAD_END end;
	{
		CArchive ar(&file, CArchive::load, ARCHIVE_BUFFER_SIZE);
		CFolderWriter writer(scratch.outFolder.GetHandle(), kOwnFileName, NAME_SYSTEM_WINDOWS, log);
		end = ReadEntries(ar, writer, log);
		writer.Finish();
		ar.Close();
	}
	FUZZ_CHECK(end == expected.end);
	FUZZ_CHECK(log.GetProblemCount() == expected.problems);

	std::map<std::string, std::string> found;
	for (const fs::directory_entry& entry : fs::directory_iterator(scratch.out))
	{
		FUZZ_CHECK(entry.is_regular_file() && !entry.is_symlink());
		found[entry.path().filename().string()] = ReadWhole(entry.path());
		fs::remove(entry.path());
	}
	FUZZ_CHECK(found == expected.files);
	for (const fs::directory_entry& entry : fs::directory_iterator(scratch.root))
		FUZZ_CHECK(entry.path() == scratch.out);
	return 0;
}
