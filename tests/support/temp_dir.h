// TempDir: a fresh, empty directory under the system's temporary directory, removed with all
// its content when the object goes. Works alike on Linux and on Windows (under wine too).
#pragma once

#include <filesystem>
#include <string>

class TempDir
{
public:
	TempDir();
	~TempDir();
	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;

	const std::filesystem::path& Path() const { return m_path; }
	// The path of name inside the directory, in the form the system's 8-bit calls take.
	std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
	std::filesystem::path m_path;
};
