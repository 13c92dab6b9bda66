/*
 * Turns directories into Folder maps and back, so that a test can compare two states as plain
 * maps. MakeFolder writes what ListFolder reads: a directory or a link travels as a marked string
 * in the content's place, anything else as its bytes. ListTree builds on ListFolder by recursion,
 * and a file that cannot be read or written raises an exception.
 */
#include "folder.h"

#include "stub/output_file.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

const std::string LINK_MARKER = "\x01link to ";

}  // namespace

const std::string DIRECTORY = "\x01"
							  "directory";

std::string LinkTo(const std::string& target)
{
	return LINK_MARKER + target;
}

std::string ReadFileBytes(const fs::path& path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error("cannot read " + path.string());
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& path, const std::string& bytes)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	// The flush brings buffered bytes out while a failure can still be seen; the stream's
	// destructor would swallow it.
	if (!out.flush())
		throw std::runtime_error("cannot write " + path.string());
}

void MakeFolder(const fs::path& directory, const Folder& folder)
{
	fs::create_directories(directory);
	// The map yields names in sorted order, so "sub" is created before "sub/a.txt" needs it.
	for (const auto& [name, content] : folder)
	{
		const fs::path path = directory / fs::u8path(name);
		if (content == DIRECTORY)
			fs::create_directory(path);
		else if (content.compare(0, LINK_MARKER.size(), LINK_MARKER) == 0)
			fs::create_symlink(content.substr(LINK_MARKER.size()), path);
		else
			WriteFileBytes(path, content);
	}
}

Folder ListFolder(const fs::path& directory)
{
	Folder folder;
	for (const fs::directory_entry& entry : fs::directory_iterator(directory))
	{
		const std::string name = entry.path().filename().u8string();
		// Links are asked about first, because is_directory follows a link and would list one to a
		// folder as DIRECTORY.
		if (entry.is_symlink())
			folder[name] = LinkTo(fs::read_symlink(entry.path()).string());
		else if (entry.is_directory())
			folder[name] = DIRECTORY;
		else
			folder[name] = ReadFileBytes(entry.path());
	}
	return folder;
}

Folder ListTree(const fs::path& directory)
{
	Folder tree = ListFolder(directory);
	// Loops over a copy because the body inserts into tree: a new "sub/inner" sorts after "sub",
	// so a loop over tree itself would reach it and list that directory again.
	for (const auto& [name, content] : Folder(tree))
		if (content == DIRECTORY)
			for (const auto& [inner, innerContent] : ListTree(directory / name))
				tree[name + "/" + inner] = innerContent;
	return tree;
}

std::string DescribeDifferences(const Folder& expected, const Folder& actual)
{
	std::string differences;
	for (const auto& [name, content] : expected)
	{
		auto found = actual.find(name);
		if (found == actual.end())
			differences += "missing: " + name + "\n";
		else if (found->second != content)
			differences += "different: " + name + " (" + std::to_string(found->second.size()) + " bytes, expected " +
				std::to_string(content.size()) + ")\n";
	}
	for (const auto& [name, content] : actual)
		if (expected.count(name) == 0)
			differences += "extra: " + name + "\n";
	return differences;
}

std::string ProvenLeftoverName(const std::string& content)
{
	CDigest digest;
	digest.Update(content.data(), content.size());
	BYTE abContent[DIGEST_SIZE];
	digest.Finish(abContent);
	char szName[TEMPORARY_NAME_SIZE];
	return MakeProvenNameFor(szName, abContent) == 0 ? std::string(szName) : std::string();
}
