#include "tools/selfpack/path_list.h"

#include "framework/afx.h"
#include "framework/unicode.h"
#include "platform/platform.h"
#include "stub/name_rule.h"
#include "tools/selfpack/commands.h"
#include "tools/selfpack/text.h"

#include <algorithm>
#include <cstdint>

namespace selfpack {

namespace {

bool StartsWith(const std::string& bytes, const char* mark, std::size_t size)
{
	// compare clamps to the length of bytes, so a list shorter than the mark is unequal rather
	// than out of range.
	return bytes.compare(0, size, mark, size) == 0;
}

// The units from begin on, behind the byte-order mark when there is one.
std::optional<std::string> Utf16Text(const std::string& bytes, bool littleEndian, std::size_t begin)
{
	// An odd count leaves half a unit, and bytes[i + 1] would run past the end. Since begin is 0
	// or 2, the parity of the whole size is enough.
	if (bytes.size() % 2 != 0)
		return std::nullopt;
	std::vector<std::uint16_t> units;
	for (std::size_t i = begin; i < bytes.size(); i += 2)
	{
		const unsigned first = static_cast<unsigned char>(bytes[i]);
		const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
		// The bytes 41 00 read little-endian and 00 41 read big-endian both give the unit 0x0041.
		units.push_back(static_cast<std::uint16_t>(littleEndian ? first | (second << 8) : (first << 8) | second));
	}
	std::string text(UTF8_BYTES_PER_UTF16_UNIT * units.size(), '\0');
	text.resize(Utf16ToUtf8(units.data(), units.size(), text.data(), text.size()));
	// An unpaired surrogate names no file that a path of text can reach.
	if (!IsUtf8(text))
		return std::nullopt;
	return text;
}

// Every byte of the file, read to its end.
int ReadWhole(SysFile file, std::string& bytes)
{
	char buffer[kChunkSize];
	for (;;)
	{
		std::uint32_t read = 0;
		int error = SysRead(file, buffer, sizeof buffer, &read);
		if (error != 0)
			return error;
		if (read == 0)
			return 0;
		bytes.append(buffer, read);
	}
}

const char kByteOrderMark[] = "\xEF\xBB\xBF";

// The path a line names as the system opens it: on Windows without the spaces and dots that
// end its last part, unless they are all of it ("..", or a name the rules of names refuse).
std::string AsOpened(std::string line)
{
	if (!SYS_WINDOWS_FILE_NAMES)
		return line;
	const std::size_t lastPart = line.find_last_of("/\\") + 1;  // 0 without a separator
	const std::size_t end = line.find_last_not_of(". ");
	if (end != std::string::npos && end >= lastPart)
		line.resize(end + 1);
	return line;
}

// Every line of the text, the empty ones too (so that the lines of two readings of one list
// stand at the same places), as the paths they name: without the CR before the line's end
// and the byte-order marks at its start.
std::vector<std::string> LinesOf(const std::string& text)
{
	std::vector<std::string> lines;
	std::size_t start = 0;
	while (start < text.size())
	{
		std::size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		while (text.compare(start, 3, kByteOrderMark) == 0 && start + 3 <= end)
			start += 3;
		std::size_t length = end - start;
		if (length > 0 && text[end - 1] == '\r')
			--length;
		lines.push_back(AsOpened(text.substr(start, length)));
		start = end + 1;
	}
	return lines;
}

const char* EncodingName(ListEncoding encoding)
{
	switch (encoding)
	{
	case ListEncoding::Utf8: return "UTF-8";
	case ListEncoding::Ansi: return "ANSI";
	case ListEncoding::Oem: return "OEM";
	case ListEncoding::Judged: break;
	}
	return "";
}

const char* EncodingOption(ListEncoding encoding)
{
	switch (encoding)
	{
	case ListEncoding::Utf8: return "utf-8";
	case ListEncoding::Ansi: return "ansi";
	case ListEncoding::Oem: return "oem";
	case ListEncoding::Judged: break;
	}
	return "";
}

// 8-bit bytes as text of the encoding; nothing when they are none.
std::optional<std::string> ReadAs(const std::string& bytes, ListEncoding encoding)
{
	if (encoding == ListEncoding::Utf8)
		return IsUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
	const auto decode = encoding == ListEncoding::Oem ? SysDecodeOemText : SysDecodeNarrowName;
	std::string text(SYS_DECODED_BYTES_PER_BYTE * bytes.size(), '\0');
	std::size_t written = 0;
	if (decode(bytes.data(), bytes.size(), text.data(), &written) != 0)
		return std::nullopt;
	text.resize(written);
	return text;
}

struct Reading
{
	ListEncoding encoding;
	std::string text;
	std::vector<std::string> lines;
	std::vector<bool> found;  // of each line, whether its path exists
	std::size_t foundCount = 0;
	std::size_t garbled = 0;
};

// What 8-bit bytes can be, in the order of preference: UTF-8, the ANSI code page (Notepad's)
// and the OEM code page (what cmd redirects). Readings that agree are one.
std::vector<Reading> UnmarkedReadings(const std::string& bytes)
{
	std::vector<Reading> readings;
	for (ListEncoding encoding : {ListEncoding::Utf8, ListEncoding::Ansi, ListEncoding::Oem})
	{
		std::optional<std::string> text = ReadAs(bytes, encoding);
		if (text && std::none_of(readings.begin(), readings.end(), [&](const Reading& r) { return r.text == *text; }))
			readings.push_back({encoding, std::move(*text), {}, {}});
	}
	return readings;
}

// The first line that the two readings give otherwise and whose path exists in both, else in
// either; nothing when none does: then the readings name the same files.
std::optional<std::size_t> FirstConflict(const Reading& a, const Reading& b)
{
	std::optional<std::size_t> inEither;
	for (std::size_t i = 0; i < a.lines.size() && i < b.lines.size(); ++i)
	{
		if (a.lines[i] == b.lines[i])
			continue;
		if (a.found[i] && b.found[i])
			return i;
		if (!inEither && (a.found[i] || b.found[i]))
			inEither = i;
	}
	return inEither;
}

[[noreturn]] void RefuseTie(const Reading& a, const Reading& b, std::size_t line)
{
	throw Error(std::string("its ") + EncodingName(a.encoding) + " and its " + EncodingName(b.encoding) +
		" reading both name files here (line " + std::to_string(line + 1) + ": " + Quoted(a.lines[line]) + " or " +
		Quoted(b.lines[line]) + "); say which it is with --list-encoding=" + EncodingOption(a.encoding) +
		" or --list-encoding=" + EncodingOption(b.encoding));
}

// Whether ch is a small letter: one that the rule of names folds to a capital.
bool IsSmallLetter(std::uint32_t ch)
{
	return FoldNameCase(ch) != ch;
}

// Whether ch, beyond ASCII, is a capital: the alphabets that code pages hold keep a capital's
// small letter 1 (Latin), 32 (Latin-1, Greek, Cyrillic) or 80 (Cyrillic) places above it.
bool IsCapitalBeyondAscii(std::uint32_t ch)
{
	return ch >= 0x80 && !IsSmallLetter(ch) &&
		(FoldNameCase(ch + 1) == ch || FoldNameCase(ch + 32) == ch || FoldNameCase(ch + 80) == ch);
}

// Whether ch is no letter but a sign that a code page holds among its letters: C1 controls
// and Latin-1's symbols, the general punctuation, currency, arrows, mathematical and
// technical signs, box drawing, blocks and shapes.
bool IsSymbolBeyondAscii(std::uint32_t ch)
{
	return (ch >= 0x80 && ch <= 0xBF) || ch == 0xD7 || ch == 0xF7 || (ch >= 0x2000 && ch <= 0x2BFF);
}

// Why bytes are no text of the encoding asked for.
std::string Unreadable(ListEncoding encoding)
{
	if (encoding == ListEncoding::Judged)
		return "its text is neither UTF-8, UTF-16, nor text of this system's code pages";
	if (encoding == ListEncoding::Oem && !SYS_NARROW_NAMES_DECODED)
		return "this system has no OEM code page";
	return std::string("its text is not ") + EncodingName(encoding) + " text";
}

}  // namespace

std::size_t GarbledCharacters(const std::string& text)
{
	std::size_t garbled = 0;
	bool afterSmallLetter = false;
	const char* pch = text.data();
	const char* end = pch + text.size();
	while (pch < end)
	{
		const std::uint32_t ch = NextUtf8Character(pch, end);
		if (IsSymbolBeyondAscii(ch) || (afterSmallLetter && IsCapitalBeyondAscii(ch)))
			++garbled;
		afterSmallLetter = IsSmallLetter(ch);
	}
	return garbled;
}

std::optional<std::string> DecodeListText(
	const std::string& bytes, ListEncoding encoding, const std::function<bool(const std::string&)>& listedPathExists)
{
	if (StartsWith(bytes, kByteOrderMark, 3))
	{
		std::string text = bytes.substr(3);
		return IsUtf8(text) ? std::optional<std::string>(text) : std::nullopt;
	}
	if (StartsWith(bytes, "\xFF\xFE", 2))
		return Utf16Text(bytes, true, 2);
	if (StartsWith(bytes, "\xFE\xFF", 2))
		return Utf16Text(bytes, false, 2);
	// cmd /u writes UTF-16LE without a mark; no path holds a zero byte, so no 8-bit text does.
	if (bytes.find('\0') != std::string::npos)
		return Utf16Text(bytes, true, 0);
	if (encoding != ListEncoding::Judged)
		return ReadAs(bytes, encoding);
	std::vector<Reading> readings = UnmarkedReadings(bytes);
	if (readings.size() <= 1)
		return readings.empty() ? std::nullopt : std::optional<std::string>(std::move(readings.front().text));
	for (Reading& reading : readings)
	{
		reading.lines = LinesOf(reading.text);
		for (const std::string& line : reading.lines)
			reading.found.push_back(!line.empty() && listedPathExists(line));
		reading.foundCount = static_cast<std::size_t>(std::count(reading.found.begin(), reading.found.end(), true));
		reading.garbled = GarbledCharacters(reading.text);
	}
	// The most files found; of equals, the least garbled; then the earlier.
	const auto best = std::min_element(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) {
		return a.foundCount != b.foundCount ? a.foundCount > b.foundCount : a.garbled < b.garbled;
	});
	for (auto other = readings.begin(); other != readings.end(); ++other)
	{
		if (other == best || other->foundCount != best->foundCount)
			continue;
		const Reading& first = other < best ? *other : *best;
		const Reading& second = other < best ? *best : *other;
		if (std::optional<std::size_t> line = FirstConflict(first, second))
			RefuseTie(first, second, *line);
	}
	return std::move(best->text);
}

namespace {

// The names of a list whose names are ended by zero bytes (find -print0), as they stand.
std::vector<std::string> NullEndedNames(const std::string& bytes)
{
	std::vector<std::string> names;
	for (std::size_t start = 0; start < bytes.size();)
	{
		std::size_t end = std::min(bytes.find('\0', start), bytes.size());
		if (end > start)
			names.push_back(bytes.substr(start, end - start));
		start = end + 1;
	}
	return names;
}

// How many of the paths exist; an empty one (a list's empty line) names none, nor does one
// that is no UTF-8 text where paths are text.
std::size_t CountExisting(
	const std::vector<std::string>& paths, const std::function<bool(const std::string&)>& listedPathExists)
{
	return static_cast<std::size_t>(std::count_if(paths.begin(), paths.end(), [&](const std::string& path) {
		return !path.empty() && (!SYS_NARROW_NAMES_DECODED || IsUtf8(path)) && listedPathExists(path);
	}));
}

}  // namespace

std::vector<std::string> ReadPathList(
	const std::string& list, const std::filesystem::path& directory, ListEncoding encoding, bool nullEnded)
{
	const bool fromInput = list == "-";
	const std::filesystem::path shown = PathOf(fromInput ? "standard input" : list);
	SysFile file = SYS_NO_FILE;
	int error = fromInput ? SysGetStandardInput(&file) : SysOpenForSharedRead(list.c_str(), &file);
	if (error != 0)
		throw Error(SystemProblem(shown, "cannot open", error));
	std::string bytes;
	error = ReadWhole(file, bytes);
	if (!fromInput)
		SysClose(file);
	if (error != 0)
		throw Error(SystemProblem(shown, "cannot read", error));
	const auto listedPathExists = [&directory](const std::string& path) {
		std::error_code unseen;
		return std::filesystem::exists(std::filesystem::symlink_status(directory / PathOf(path), unseen));
	};
	if (nullEnded)
	{
		std::vector<std::string> names = NullEndedNames(bytes);
		// Where names are text, bytes that are none name no file.
		if (SYS_NARROW_NAMES_DECODED && !std::all_of(names.begin(), names.end(), IsUtf8))
			throw Error(DisplayPath(shown) + ": cannot read: a path in it is not UTF-8 text");
		return names;
	}
	std::optional<std::string> text;
	try
	{
		text = DecodeListText(bytes, encoding, listedPathExists);
	}
	catch (const Error& e)
	{
		throw Error(DisplayPath(shown) + ": " + e.what());
	}
	// Zero bytes end names where a list of find -print0 is read as text: told, as tar tells it,
	// rather than read as text that names files nobody has.
	if (bytes.find('\0') != std::string::npos)
	{
		const std::size_t nullEndedFound = CountExisting(NullEndedNames(bytes), listedPathExists);
		if (!text || CountExisting(LinesOf(*text), listedPathExists) < nullEndedFound)
			throw Error(DisplayPath(shown) +
				": cannot read: its paths are ended by zero bytes (as find -print0 writes them): "
				"give --null to read them so");
	}
	if (!text)
		throw Error(DisplayPath(shown) + ": cannot read: " + Unreadable(encoding));
	std::vector<std::string> paths = LinesOf(*text);
	paths.erase(std::remove(paths.begin(), paths.end(), std::string()), paths.end());
	return paths;
}

ExcludePatterns::ExcludePatterns(const std::vector<std::string>& patterns)
{
	for (const std::string& pattern : patterns)
		if (pattern.find('/') == std::string::npos)
			namePatterns_.push_back(pattern);
		else
			pathPatterns_.push_back({pattern});
}

bool ExcludePatterns::Excludes(const std::string& name, const std::string& path)
{
	for (const std::string& pattern : namePatterns_)
		if (MatchesPattern(pattern, name))
			return true;
	// For x/d/a.txt each pattern is tried on "x/d/a.txt", then "d/a.txt", then "a.txt".
	for (PathPattern& pathPattern : pathPatterns_)
		for (std::size_t from = 0; from != std::string::npos;)
		{
			if (MatchesPattern(pathPattern.pattern, path.substr(from)))
				return pathPattern.matched = true;
			const std::size_t slash = path.find('/', from);
			// npos ends the loop after the last tail. Behind a trailing slash from equals
			// path.size(), for which substr gives an empty string.
			from = slash == std::string::npos ? slash : slash + 1;
		}
	return false;
}

// Meaningful only after the last call of Excludes, which sets the matched flags.
std::vector<std::string> ExcludePatterns::UnmatchedPathPatterns() const
{
	std::vector<std::string> unmatched;
	for (const PathPattern& pathPattern : pathPatterns_)
		if (!pathPattern.matched)
			unmatched.push_back(pathPattern.pattern);
	return unmatched;
}

}  // namespace selfpack
