// The paths of a list file, as create's -T reads it: one a line, in whatever form the editors
// and shells of the platform write text.
//
// A list opens by its name (any name, on Windows too) and reads whole. A list that cannot be
// opened or read, or whose text is none of the forms below, raises Error naming the list.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace selfpack {

// The paths listed in the file list ("-" for standard input), one a line as UTF-8 text;
// empty lines are skipped and a line may end in CR LF. The paths are relative to directory,
// where the list's form is judged by which of them exist (DecodeListText).
std::vector<std::string> ReadPathList(const std::string& list, const std::filesystem::path& directory);

// A list's bytes as UTF-8 text: by their byte-order mark UTF-8, UTF-16LE or UTF-16BE. Without
// one, bytes that hold a zero byte are UTF-16LE; others are read as what they can be of UTF-8,
// the system's 8-bit code page (the ANSI code page on Windows; elsewhere the bytes as they
// stand) and on Windows the OEM code page, and of the readings that differ the one in which
// listedPathExists holds for the most lines is taken (of equals, the earlier). Nothing when
// they are no text of the form they take.
std::optional<std::string> DecodeListText(
	const std::string& bytes, const std::function<bool(const std::string&)>& listedPathExists);

// The --exclude patterns of create (shell patterns, see MatchesPattern), matched as tar
// matches them: a pattern without a slash against a file's or directory's own name, one with
// a slash against its path as given (relative to its -C, parts joined by '/') and against
// each tail of that path that begins behind a slash, so that "d/a.txt" leaves out x/d/a.txt.
class ExcludePatterns
{
public:
	explicit ExcludePatterns(const std::vector<std::string>& patterns);

	// Whether any pattern looks at paths: else Excludes needs no path.
	bool NeedsPaths() const { return !pathPatterns_.empty(); }
	// Whether the file or directory of the name, at the path, is left out.
	bool Excludes(const std::string& name, const std::string& path);
	// The patterns with a slash that left out nothing: a user who named a path to leave out
	// learns that it was not met.
	std::vector<std::string> UnmatchedPathPatterns() const;

private:
	struct PathPattern
	{
		std::string pattern;
		bool matched = false;
	};
	std::vector<std::string> namePatterns_;
	std::vector<PathPattern> pathPatterns_;
};

}  // namespace selfpack
