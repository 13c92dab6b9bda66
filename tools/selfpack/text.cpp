#include "text.h"

#include "archive/payload_writer.h"
#include "stub/name_rule.h"
#include "stub/problem_log.h"

#include <cstdio>

namespace selfpack {

std::string ToStdString(const CString& text)
{
	return std::string(static_cast<LPCSTR>(text), static_cast<std::size_t>(text.GetLength()));
}

bool IsUtf8(const std::string& text)
{
	std::u16string ignored;
	return payload::Utf8ToUtf16(text, ignored);
}

std::string DisplayName(const std::string& name)
{
	bool plain = IsUtf8(name);
	for (unsigned char ch : name)
		plain = plain && ch >= 0x20 && ch != 0x7F;
	if (plain)
		return name;
	return ToStdString(QuoteName(CString(name.data(), static_cast<int>(name.size()))));
}

std::string CaseKey(const std::string& name)
{
	std::string key = name;
	for (char& ch : key)
		ch = FoldNameCase(ch);
	return key;
}

std::string JsonString(const std::string& text)
{
	std::string out = "\"";
	for (unsigned char ch : text)
	{
		if (ch == '"' || ch == '\\')
		{
			out += '\\';
			out += static_cast<char>(ch);
		}
		else if (ch < 0x20)
		{
			char escape[8];
			std::snprintf(escape, sizeof escape, "\\u%04x", ch);
			out += escape;
		}
		else
			out += static_cast<char>(ch);
	}
	return out + "\"";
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

}  // namespace selfpack
