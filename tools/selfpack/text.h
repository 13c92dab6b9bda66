// Names as the tool shows them, and the few text helpers its commands share.
#pragma once

#include "framework/afx.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace selfpack {

std::string ToStdString(const CString& text);

// Paths are UTF-8 text inside the tool, as the platform layer takes them; these turn them
// into the file system library's paths and back (the same bytes on Linux, UTF-16 on Windows).
std::filesystem::path PathOf(const std::string& text);
std::string TextOf(const std::filesystem::path& path);

// The name as it stands when all of it may reach a terminal so (IsShownAsItStands), else
// quoted with the characters that may not escaped (QuoteName).
std::string DisplayName(const std::string& name);
// The name in quotes, as QuoteName gives it.
std::string Quoted(const std::string& name);
// A path as the tool's lines show it: its text, as DisplayName shows a name.
std::string DisplayPath(const std::filesystem::path& path);
// "path: what: the system's reason", for a failure the system reported by its error code.
std::string SystemProblem(const std::filesystem::path& path, const char* what, int error);

bool IsUtf8(const std::string& text);
// The text with each byte that is no part of a UTF-8 character (a surrogate's included) written
// as \xHH, so that it is UTF-8 whatever its bytes: for JSON, whose strings are Unicode.
std::string Utf8Escaped(const std::string& text);

// The key under which names that differ only in letter case, as the name rule compares them
// (FoldNameCase), are equal; it also orders names without regard to case.
std::string CaseKey(const std::string& name);

std::string HexOf(const std::string& bytes);

// printf, but the text goes out by SysWriteText: as Unicode to a Windows console, as UTF-8
// elsewhere. Every line that may hold a name or a path is written so.
void Print(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// "1 entry", "2 entries": the count and the word for it.
std::string CountOf(std::uint64_t n, const char* one, const char* many);

// Whether name matches the shell pattern: '*' any run of characters, '?' any one, "[...]" one
// of a set (ranges as "a-z", "[!...]" or "[^...]" for one not in it), '\\' takes the next
// character as it stands. Bytes are compared as they are.
bool MatchesPattern(const std::string& pattern, const std::string& name);

}  // namespace selfpack
