#include "tools/selfpack/path_list.h"

#include "framework/afx.h"
#include "platform/platform.h"
#include "platform/unicode.h"
#include "tools/selfpack/commands.h"
#include "tools/selfpack/text.h"

#include <algorithm>
#include <cstdint>

namespace selfpack {

namespace {

bool StartsWith(const std::string& bytes, const char* mark, std::size_t size)
{
	return bytes.compare(0, size, mark, size) == 0;
}

// The units from begin on, behind the byte-order mark when there is one.
std::optional<std::string> Utf16Text(const std::string& bytes, bool littleEndian, std::size_t begin)
{
	if (bytes.size() % 2 != 0)
		return std::nullopt;
	std::vector<std::uint16_t> units;
	for (std::size_t i = begin; i < bytes.size(); i += 2)
	{
		const unsigned first = static_cast<unsigned char>(bytes[i]);
		const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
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

std::vector<std::string> LinesOf(const std::string& text)
{
	std::vector<std::string> lines;
	std::size_t start = 0;
	while (start < text.size())
	{
		std::size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(start, end - start);
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (!line.empty())
			lines.push_back(line);
		start = end + 1;
	}
	return lines;
}

// What bytes without a byte-order mark can be, as UTF-8 text, in the order of preference:
// UTF-16LE when they hold a zero byte (cmd /u writes it so; no path holds a zero byte, so no
// 8-bit text does), else UTF-8, the ANSI code page (Notepad's) and the OEM code page (what
// cmd redirects). Readings that agree are one.
std::vector<std::string> UnmarkedReadings(const std::string& bytes)
{
	if (bytes.find('\0') != std::string::npos)
	{
		std::optional<std::string> text = Utf16Text(bytes, true, 0);
		return text ? std::vector<std::string>{*text} : std::vector<std::string>{};
	}
	std::vector<std::string> readings;
	if (IsUtf8(bytes))
		readings.push_back(bytes);
	for (auto decode : {SysDecodeNarrowName, SysDecodeOemText})
	{
		std::string text(SYS_DECODED_BYTES_PER_BYTE * bytes.size(), '\0');
		std::size_t written = 0;
		if (decode(bytes.data(), bytes.size(), text.data(), &written) != 0)
			continue;
		text.resize(written);
		if (std::find(readings.begin(), readings.end(), text) == readings.end())
			readings.push_back(text);
	}
	return readings;
}

}  // namespace

std::optional<std::string> DecodeListText(
	const std::string& bytes, const std::function<bool(const std::string&)>& listedPathExists)
{
	if (StartsWith(bytes, "\xEF\xBB\xBF", 3))
	{
		std::string text = bytes.substr(3);
		return IsUtf8(text) ? std::optional<std::string>(text) : std::nullopt;
	}
	if (StartsWith(bytes, "\xFF\xFE", 2))
		return Utf16Text(bytes, true, 2);
	if (StartsWith(bytes, "\xFE\xFF", 2))
		return Utf16Text(bytes, false, 2);
	std::vector<std::string> readings = UnmarkedReadings(bytes);
	if (readings.empty())
		return std::nullopt;
	if (readings.size() == 1)
		return readings.front();
	// The reading in which the most listed paths exist; of equals, the earlier.
	std::size_t best = 0;
	std::size_t bestFound = 0;
	for (std::size_t i = 0; i < readings.size(); ++i)
	{
		const std::vector<std::string> paths = LinesOf(readings[i]);
		const auto found = static_cast<std::size_t>(std::count_if(paths.begin(), paths.end(), listedPathExists));
		if (found > bestFound)
		{
			best = i;
			bestFound = found;
		}
	}
	return readings[best];
}

std::vector<std::string> ReadPathList(const std::string& list, const std::filesystem::path& directory)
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
	std::optional<std::string> text = DecodeListText(bytes, [&directory](const std::string& path) {
		std::error_code unseen;
		return std::filesystem::exists(std::filesystem::symlink_status(directory / PathOf(path), unseen));
	});
	if (!text)
		throw Error(DisplayPath(shown) +
			": cannot read: its text is neither UTF-8, UTF-16, nor text of this system's code pages");
	return LinesOf(*text);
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
	for (PathPattern& pathPattern : pathPatterns_)
		for (std::size_t from = 0; from != std::string::npos;)
		{
			if (MatchesPattern(pathPattern.pattern, path.substr(from)))
				return pathPattern.matched = true;
			const std::size_t slash = path.find('/', from);
			from = slash == std::string::npos ? slash : slash + 1;
		}
	return false;
}

std::vector<std::string> ExcludePatterns::UnmatchedPathPatterns() const
{
	std::vector<std::string> unmatched;
	for (const PathPattern& pathPattern : pathPatterns_)
		if (!pathPattern.matched)
			unmatched.push_back(pathPattern.pattern);
	return unmatched;
}

}  // namespace selfpack
