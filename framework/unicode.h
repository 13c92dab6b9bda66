// Conversions between UTF-8, the program's own text on every platform, and UTF-16, the form of
// Windows' calls and of the payload's 16-bit names. No system call: both platforms share them.
//
// An unpaired surrogate, which Windows allows in file names, is written as the three bytes a
// character of its value would take, and read back the same way, so that every sequence of
// units has its own bytes and survives the round trip exactly.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes that always suffice for the UTF-8 form of one UTF-16 unit: a pair of units makes four.
const std::size_t UTF8_BYTES_PER_UTF16_UNIT = 3;

// A byte that begins no character of UTF-8 reads as this plus the byte, apart from every
// character.
const std::uint32_t UTF8_STRAY_BYTE = 0x110000;

// The character of UTF-8 that begins at pch, before pchEnd, and moves pch past it. The form of
// an unpaired surrogate counts as a character.
std::uint32_t NextUtf8Character(const char*& pch, const char* pchEnd);

// Writes the UTF-8 form of the character ch, at most four bytes, and returns their count.
std::size_t EncodeUtf8(std::uint32_t ch, char* pchTarget);

// Converts nUnits units into a target of nSize bytes, without a terminating zero, and returns
// the bytes written; the conversion stops before a character that does not fit.
std::size_t Utf16ToUtf8(const std::uint16_t* pUnits, std::size_t nUnits, char* pchTarget, std::size_t nSize);

// Converts nLength bytes into at most nLength units (never more are needed) and sets *pnUnits.
// Fails (false) on bytes that are not UTF-8; bSurrogatesAllowed accepts the form of unpaired
// surrogates above, which strict UTF-8 refuses.
bool Utf8ToUtf16(
	const char* pch, std::size_t nLength, std::uint16_t* pUnits, std::size_t* pnUnits, bool bSurrogatesAllowed);
