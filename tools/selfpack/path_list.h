// The paths of a list file, as create's -T reads it: one a line, in whatever form the editors
// and shells of the platform write text.
//
// A list opens by its name (any name, on Windows too) and reads whole. A list that cannot be
// opened or read, or whose text is none of the forms below, raises Error naming the list.
#pragma once

#include "tools/selfpack/commands.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace selfpack {

// The paths listed in the file list ("-" for standard input), one a line as UTF-8 text;
// empty lines are skipped, a line may end in CR LF, and byte-order marks at a line's start (a
// list joined of several files holds theirs) are no part of it. Where the system's paths
// follow Windows' rules, a line is read as Windows opens a path: the spaces and dots that end
// its last part are none of the name ("a.txt " as cmd's echo writes it is a.txt). The paths
// are relative to directory, where the list's form is judged by which of them exist
// (DecodeListText), unless encoding says it. A list whose paths read better as ended by zero
// bytes (find -print0), which no text holds, raises Error that says so. nullEnded: each path
// is ended by a zero byte instead, and taken as it stands.
std::vector<std::string> ReadPathList(const std::string& list, const std::filesystem::path& directory,
	ListEncoding encoding = ListEncoding::Judged, bool nullEnded = false);

// A list's bytes as UTF-8 text: by their byte-order mark UTF-8, UTF-16LE or UTF-16BE. Without
// one, bytes that hold a zero byte are UTF-16LE; others are read in the encoding given, or,
// judged, as what they can be of UTF-8, the system's 8-bit code page (the ANSI code page on
// Windows; elsewhere the bytes as they stand) and on Windows the OEM code page. Of the
// readings that differ, the one in which listedPathExists holds for the most lines is taken;
// where another names as many files and not the same ones, the list is ambiguous and raises
// Error naming the first line that differs in both readings; where the files are gone
// alike, the reading with the fewest characters that a wrong code page makes of letters
// (GarbledCharacters), of equals the earlier. Nothing when the bytes are no text of the form
// they take.
std::optional<std::string> DecodeListText(
	const std::string& bytes, ListEncoding encoding, const std::function<bool(const std::string&)>& listedPathExists);

// How many characters of the text look like what a wrong code page makes of a letter:
// symbols, punctuation, box drawing and C1 controls beyond ASCII, and a capital beyond ASCII
// behind a small letter ("B„r" for "Bär", "ЏаЁўҐв" for "Привет").
std::size_t GarbledCharacters(const std::string& text);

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
