// The whole entry loop over arbitrary bytes taken as a staged payload: ReadEntries with the
// stub's folder writer, into a scratch directory that is emptied after each input.
//
// After each input the scratch directory must hold exactly the files and folders that the
// reference model expects, walked recursively, the directory around it nothing new, and the
// loop must have ended and reported as the model says. The model follows the format's rules
// of paths: each name that passes the name rule is made beneath the folders of its path, which
// a file or a name too long for the file system in a folder's place blocks; a folder the run
// made stays only where an entry left something in it; the later of two entries of one path
// leaves its content, and a file never replaces a folder.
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
#include <optional>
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

// What the output folder holds: each path beneath it (no trailing '/') as a file's content
// or, where it is nullopt, a folder.
using Tree = std::map<std::string, std::optional<std::string>>;

struct Expected
{
	PAYLOAD_END end = PAYLOAD_ENDED;
	unsigned problems = 0;
	Tree tree;
};

// Whether the run reaches the folder of the entry's path, the part before its last '/':
// every component of it a folder there already, or free and of a length the file system
// (Linux's, whatever rules the names pass) takes.
bool ReachesFolder(const Tree& tree, const std::string& name)
{
	const std::size_t folderEnd = name.find_last_of('/');
	if (folderEnd == std::string::npos)
		return true;
	for (std::size_t start = 0; start <= folderEnd;)
	{
		const std::size_t end = name.find('/', start);
		const auto found = tree.find(name.substr(0, end));
		if (found != tree.end() ? found->second.has_value() : end - start > NAME_MAX)
			return false;
		start = end + 1;
	}
	return true;
}

// The folders of the entry's path, which stay once something of it lands.
void KeepFolders(Tree& tree, const std::string& name)
{
	for (std::size_t end = name.find('/'); end != std::string::npos; end = name.find('/', end + 1))
		tree[name.substr(0, end)] = std::nullopt;
}

Expected Model(const std::uint8_t* data, std::size_t size)
{
	const ReferencePayload payload = ReadReferencePayload(data, size);
	Expected expected;
	for (const ReferenceEntry& entry : payload.entries)
	{
		// A content cut short is one of some size: the size field was read whole.
		const bool folderEntry = !entry.name.empty() && entry.name.back() == '/';
		if (CheckEntryName(entry.name.data(), static_cast<int>(entry.name.size()), kOwnFileName, NAME_SYSTEM_WINDOWS) !=
				nullptr ||
			(folderEntry && (!entry.complete || !entry.content.empty())) || !ReachesFolder(expected.tree, entry.name))
		{
			++expected.problems;  // skipped
			continue;
		}
		if (!entry.complete)
			continue;  // only the damage is told; the folders made for it are removed
		const std::string leaf = entry.name.substr(entry.name.find_last_of('/') + 1);
		const auto found = expected.tree.find(entry.name);
		if (!folderEntry && (leaf.size() > NAME_MAX || (found != expected.tree.end() && !found->second)))
		{
			++expected.problems;  // refused by the system, or a folder in the file's place
			continue;
		}
		KeepFolders(expected.tree, entry.name);
		if (!folderEntry)
			expected.tree[entry.name] = entry.content;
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

	Tree found;
	for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch.out))
	{
		FUZZ_CHECK(!entry.is_symlink() && (entry.is_regular_file() || entry.is_directory()));
		const std::string path = entry.path().lexically_relative(scratch.out).string();
		found[path] = entry.is_directory() ? std::nullopt : std::optional<std::string>(ReadWhole(entry.path()));
	}
	for (const fs::directory_entry& entry : fs::directory_iterator(scratch.out))
		fs::remove_all(entry.path());
	FUZZ_CHECK(found == expected.tree);
	for (const fs::directory_entry& entry : fs::directory_iterator(scratch.root))
		FUZZ_CHECK(entry.path() == scratch.out);
	return 0;
}
