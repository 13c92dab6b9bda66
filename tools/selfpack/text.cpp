#include "text.h"

#include "framework/unicode.h"
#include "platform/platform.h"
#include "stub/name_rule.h"
#include "stub/problem_log.h"
#include "tools/selfpack/payload_writer.h"

#include <algorithm>
#include <cstdarg>
#include <optional>

namespace selfpack {

std::string ToStdString(const CString& text)
{
	return std::string(static_cast<LPCSTR>(text), static_cast<std::size_t>(text.GetLength()));
}

std::filesystem::path PathOf(const std::string& text)
{
	return std::filesystem::u8path(text);
}

std::string TextOf(const std::filesystem::path& path)
{
	return path.u8string();
}

bool IsUtf8(const std::string& text)
{
	// Most names are ASCII, which is UTF-8 as it stands.
	if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }))
		return true;
	std::u16string ignored;
	return payload::Utf8ToUtf16(text, ignored);
}

std::string Utf8Escaped(const std::string& text)
{
	std::string out;
	out.reserve(text.size());
	const char* pch = text.data();
	const char* end = pch + text.size();
	while (pch < end)
	{
		const char* start = pch;
		const std::uint32_t ch = NextUtf8Character(pch, end);
		if (ch < UTF8_STRAY_BYTE && (ch < 0xD800 || ch > 0xDFFF))
		{
			out.append(start, pch);
			continue;
		}
		for (; start < pch; ++start)
		{
			const unsigned char byte = static_cast<unsigned char>(*start);
			out += "\\x";
			out += HEX_DIGITS[byte >> 4];
			out += HEX_DIGITS[byte & 0xF];
		}
	}
	return out;
}

std::string DisplayName(const std::string& name)
{
	CString text(name.data(), static_cast<int>(name.size()));
	return IsShownAsItStands(text) ? name : ToStdString(QuoteName(text));
}

std::string Quoted(const std::string& name)
{
	return ToStdString(QuoteName(CString(name.data(), static_cast<int>(name.size()))));
}

std::string DisplayPath(const std::filesystem::path& path)
{
	return DisplayName(TextOf(path));
}

std::string SystemProblem(const std::filesystem::path& path, const char* what, int error)
{
	return DisplayPath(path) + ": " + what + ": " + static_cast<LPCSTR>(AfxGetSystemErrorText(error));
}

std::string CaseKey(const std::string& name)
{
	std::string key;
	key.reserve(name.size());
	const char* pch = name.data();
	const char* end = pch + name.size();
	while (pch < end)
	{
		// Most names are ASCII, which needs no decoding.
		if (static_cast<unsigned char>(*pch) < 0x80)
		{
			key += static_cast<char>(FoldNameCase(static_cast<unsigned char>(*pch++)));
			continue;
		}
		std::uint32_t ch = NextUtf8Character(pch, end);
		if (ch >= UTF8_STRAY_BYTE)
		{
			key += static_cast<char>(ch - UTF8_STRAY_BYTE);
			continue;
		}
		char bytes[4];
		key.append(bytes, EncodeUtf8(FoldNameCase(ch), bytes));
	}
	return key;
}

std::string HexOf(const std::string& bytes)
{
	std::string out;
	for (unsigned char ch : bytes)
	{
		out += HEX_DIGITS[ch >> 4];
		out += HEX_DIGITS[ch & 0xF];
	}
	return out;
}

std::string CountOf(std::uint64_t n, const char* one, const char* many)
{
	return std::to_string(n) + " " + (n == 1 ? one : many);
}

void Print(std::FILE* stream, const char* format, ...)
{
	// Most lines fit the buffer on the stack, which then takes one formatting.
	char buffer[1024];
	std::va_list args;
	va_start(args, format);
	std::va_list again;
	va_copy(again, args);
	int size = std::vsnprintf(buffer, sizeof buffer, format, args);
	va_end(args);
	if (size >= 0 && static_cast<std::size_t>(size) < sizeof buffer)
		SysWriteText(stream, buffer, static_cast<std::size_t>(size));
	else if (size > 0)
	{
		std::string text(static_cast<std::size_t>(size) + 1, '\0');
		std::vsnprintf(text.data(), text.size(), format, again);
		SysWriteText(stream, text.data(), static_cast<std::size_t>(size));
	}
	va_end(again);
}

namespace {

// Whether ch is in the set that starts with the '[' at pattern[p], and where the pattern goes
// on behind its ']'; nothing when the set has no ']', as then '[' stands for itself.
std::optional<bool> MatchSet(const std::string& pattern, std::size_t p, unsigned char ch, std::size_t& next)
{
	std::size_t i = p + 1;
	bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
	if (negated)
		++i;
	bool found = false;
	// A ']' first in the set is one of its characters.
	for (bool first = true; i < pattern.size() && (first || pattern[i] != ']'); first = false)
	{
		unsigned char low = static_cast<unsigned char>(pattern[i++]);
		if (low == '\\' && i < pattern.size())
			low = static_cast<unsigned char>(pattern[i++]);
		unsigned char high = low;
		if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']')
		{
			high = static_cast<unsigned char>(pattern[i + 1]);
			i += 2;
		}
		found = found || (ch >= low && ch <= high);
	}
	if (i >= pattern.size())
		return std::nullopt;
	next = i + 1;
	return found != negated;
}

// Whether the pattern's element at p, which is not '*', matches ch, and where the next
// element starts.
bool MatchElement(const std::string& pattern, std::size_t p, unsigned char ch, std::size_t& next)
{
	next = p + 1;
	if (pattern[p] == '?')
		return true;
	if (pattern[p] == '[')
	{
		std::optional<bool> inSet = MatchSet(pattern, p, ch, next);
		if (inSet)
			return *inSet;
	}
	if (pattern[p] == '\\' && p + 1 < pattern.size())
	{
		next = p + 2;
		return static_cast<unsigned char>(pattern[p + 1]) == ch;
	}
	return static_cast<unsigned char>(pattern[p]) == ch;
}

}  // namespace

bool MatchesPattern(const std::string& pattern, const std::string& name)
{
	// On a mismatch the last '*' seen takes one character more, and matching goes on
	// behind it.
	std::size_t p = 0;
	std::size_t n = 0;
	std::size_t starP = std::string::npos;
	std::size_t starN = 0;
	while (n < name.size())
	{
		std::size_t next;
		if (p < pattern.size() && pattern[p] == '*')
		{
			starP = ++p;
			starN = n;
		}
		else if (p < pattern.size() && MatchElement(pattern, p, static_cast<unsigned char>(name[n]), next))
		{
			p = next;
			++n;
		}
		else if (starP != std::string::npos)
		{
			p = starP;
			n = ++starN;
		}
		else
			return false;
	}
	while (p < pattern.size() && pattern[p] == '*')
		++p;
	return p == pattern.size();
}

}  // namespace selfpack
