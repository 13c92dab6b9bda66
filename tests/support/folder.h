// Folder: what a directory holds, as a map from each name to the file's bytes (or a marker
// for a directory or a symbolic link), to set a directory up and to compare it afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <string>

typedef std::map<std::string, std::string> Folder;

// The markers start with a byte no test file begins with.
extern const std::string DIRECTORY;
std::string LinkTo(const std::string& target);

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// Creates the directory (when missing) and in it everything folder names.
void MakeFolder(const std::filesystem::path& directory, const Folder& folder);
Folder ListFolder(const std::filesystem::path& directory);
// A directory and its subdirectories, as one folder with names relative to it.
Folder ListTree(const std::filesystem::path& directory);

// Empty when the two are equal; otherwise each name that is missing, extra or different,
// without the contents, which may be large.
std::string DescribeDifferences(const Folder& expected, const Folder& actual);

// A temporary file's name that proves a file of this content a leftover of a run's, one of
// many (see IsProvenLeftover in stub/output_file.h).
std::string ProvenLeftoverName(const std::string& content);
