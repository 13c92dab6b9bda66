/*
 * Decodes and encodes UTF-8 one character at a time and builds the conversions to and from UTF-16
 * on that. Towards UTF-16, NextUtf8Character validates and advances, and its result is split into
 * a pair where it needs one; the other way, pairs are joined before EncodeUtf8 writes them.
 * Surrogate values pass through both single-character functions, so refusing them is left to
 * Utf8ToUtf16.
 */
#include "unicode.h"

#include <cstring>

namespace {

bool IsSurrogate(std::uint32_t ch)
{
	return ch >= 0xD800 && ch <= 0xDFFF;
}

}  // namespace

std::uint32_t NextUtf8Character(const char*& pch, const char* pchEnd)
{
	unsigned char lead = static_cast<unsigned char>(*pch);
	// The count of continuation bytes; 4 marks a byte that cannot start a character.
	std::size_t nExtra = lead < 0x80 ? 0 : lead < 0xC2 ? 4 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF5 ? 3 : 4;
	// A character cut off by the end is refused before its missing bytes are read: E2 82 with
	// nothing after it yields a stray E2.
	if (nExtra == 4 || nExtra >= static_cast<std::size_t>(pchEnd - pch))
	{
		++pch;
		return UTF8_STRAY_BYTE + lead;
	}
	// The mask keeps the lead's payload bits: E2 82 AC starts with 2, and the loop makes it 0x82,
	// then 0x20AC.
	std::uint32_t ch = nExtra == 0 ? lead : lead & (0x3F >> nExtra);
	for (std::size_t k = 1; k <= nExtra; ++k)
	{
		unsigned char next = static_cast<unsigned char>(pch[k]);
		if ((next & 0xC0) != 0x80)
		{
			++pch;
			return UTF8_STRAY_BYTE + lead;
		}
		ch = (ch << 6) | (next & 0x3F);
	}
	static const std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
	// Refuses overlong forms, such as E0 80 80 for 0, and values past the last character.
	if (ch < kMinimum[nExtra] || ch > 0x10FFFF)
	{
		++pch;
		return UTF8_STRAY_BYTE + lead;
	}
	pch += nExtra + 1;
	return ch;
}

std::size_t EncodeUtf8(std::uint32_t ch, char* pchTarget)
{
	if (ch < 0x80)
	{
		pchTarget[0] = static_cast<char>(ch);
		return 1;
	}
	if (ch < 0x800)
	{
		pchTarget[0] = static_cast<char>(0xC0 | (ch >> 6));
		pchTarget[1] = static_cast<char>(0x80 | (ch & 0x3F));
		return 2;
	}
	if (ch < 0x10000)
	{
		pchTarget[0] = static_cast<char>(0xE0 | (ch >> 12));
		pchTarget[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
		pchTarget[2] = static_cast<char>(0x80 | (ch & 0x3F));
		return 3;
	}
	pchTarget[0] = static_cast<char>(0xF0 | (ch >> 18));
	pchTarget[1] = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
	pchTarget[2] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
	pchTarget[3] = static_cast<char>(0x80 | (ch & 0x3F));
	return 4;
}

std::size_t Utf16ToUtf8(const std::uint16_t* pUnits, std::size_t nUnits, char* pchTarget, std::size_t nSize)
{
	std::size_t nOut = 0;
	for (std::size_t i = 0; i < nUnits; ++i)
	{
		std::uint32_t ch = pUnits[i];
		if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < nUnits && pUnits[i + 1] >= 0xDC00 && pUnits[i + 1] <= 0xDFFF)
		{
			// D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
			ch = 0x10000 + ((ch - 0xD800) << 10) + (pUnits[i + 1] - 0xDC00);
			++i;
		}
		char bytes[4];
		std::size_t n = EncodeUtf8(ch, bytes);
		if (nOut + n > nSize)
			break;
		std::memcpy(pchTarget + nOut, bytes, n);
		nOut += n;
	}
	return nOut;
}

bool Utf8ToUtf16(
	const char* pch, std::size_t nLength, std::uint16_t* pUnits, std::size_t* pnUnits, bool bSurrogatesAllowed)
{
	const char* pchEnd = pch + nLength;
	std::size_t nUnits = 0;
	while (pch < pchEnd)
	{
		std::uint32_t ch = NextUtf8Character(pch, pchEnd);
		// On failure *pnUnits stays unset, though pUnits may already hold units.
		if (ch >= UTF8_STRAY_BYTE || (IsSurrogate(ch) && !bSurrogatesAllowed))
			return false;
		// A pair of units takes four bytes, so the units never outnumber the bytes.
		if (ch >= 0x10000)
		{
			pUnits[nUnits++] = static_cast<std::uint16_t>(0xD800 + ((ch - 0x10000) >> 10));
			pUnits[nUnits++] = static_cast<std::uint16_t>(0xDC00 + ((ch - 0x10000) & 0x3FF));
		}
		else
			pUnits[nUnits++] = static_cast<std::uint16_t>(ch);
	}
	*pnUnits = nUnits;
	return true;
}
