#include "tools/selfpack/path_list.h"

#include "framework/afx.h"
#include "platform/platform.h"
#include "platform/unicode.h"
#include "tools/selfpack/commands.h"
#include "tools/selfpack/text.h"

#include <cstdint>

namespace selfpack {

namespace {

bool StartsWith(const std::string& bytes, const char* mark, std::size_t size)
{
	return bytes.compare(0, size, mark, size) == 0;
}

std::optional<std::string> Utf16Text(const std::string& bytes, bool littleEndian)
{
	if (bytes.size() % 2 != 0)
		return std::nullopt;
	std::vector<std::uint16_t> units;
	for (std::size_t i = 2; i < bytes.size(); i += 2)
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
	char buffer[64 * 1024];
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

std::string SystemText(int error)
{
	return static_cast<LPCSTR>(AfxGetSystemErrorText(error));
}

}  // namespace

std::optional<std::string> DecodeListText(const std::string& bytes)
{
	if (StartsWith(bytes, "\xEF\xBB\xBF", 3))
	{
		std::string text = bytes.substr(3);
		return IsUtf8(text) ? std::optional<std::string>(text) : std::nullopt;
	}
	if (StartsWith(bytes, "\xFF\xFE", 2))
		return Utf16Text(bytes, true);
	if (StartsWith(bytes, "\xFE\xFF", 2))
		return Utf16Text(bytes, false);
	if (IsUtf8(bytes))
		return bytes;
	std::string text(SYS_DECODED_BYTES_PER_BYTE * bytes.size(), '\0');
	std::size_t written = 0;
	if (SysDecodeNarrowName(bytes.data(), bytes.size(), text.data(), &written) != 0)
		return std::nullopt;
	text.resize(written);
	return text;
}

std::vector<std::string> ReadPathList(const std::string& list)
{
	const bool fromInput = list == "-";
	const std::string shown = fromInput ? "standard input" : DisplayName(list);
	SysFile file = SYS_NO_FILE;
	int error = fromInput ? SysGetStandardInput(&file) : SysOpenForSharedRead(list.c_str(), &file);
	if (error != 0)
		throw Error(shown + ": cannot open: " + SystemText(error));
	std::string bytes;
	error = ReadWhole(file, bytes);
	if (!fromInput)
		SysClose(file);
	if (error != 0)
		throw Error(shown + ": cannot read: " + SystemText(error));
	std::optional<std::string> text = DecodeListText(bytes);
	if (!text)
		throw Error(shown +
			": cannot read: its text is neither UTF-8, UTF-16 with a byte-order mark, nor text of this "
			"system's code page");
	std::vector<std::string> paths;
	std::size_t start = 0;
	while (start < text->size())
	{
		std::size_t end = text->find('\n', start);
		if (end == std::string::npos)
			end = text->size();
		std::string line = text->substr(start, end - start);
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (!line.empty())
			paths.push_back(line);
		start = end + 1;
	}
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
