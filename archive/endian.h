// Fixed-width values as the payload stores them: unsigned, least significant byte first.
// The reader and the producer share these, so the two cannot disagree on the layout.
#pragma once

#include <cstdint>

inline std::uint16_t DecodeFixed16(const unsigned char* p)
{
	return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t DecodeFixed32(const unsigned char* p)
{
	return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
		(static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t DecodeFixed64(const unsigned char* p)
{
	return DecodeFixed32(p) | static_cast<std::uint64_t>(DecodeFixed32(p + 4)) << 32;
}

inline void EncodeFixed16(unsigned char* p, std::uint16_t n)
{
	p[0] = static_cast<unsigned char>(n);
	p[1] = static_cast<unsigned char>(n >> 8);
}

inline void EncodeFixed32(unsigned char* p, std::uint32_t n)
{
	p[0] = static_cast<unsigned char>(n);
	p[1] = static_cast<unsigned char>(n >> 8);
	p[2] = static_cast<unsigned char>(n >> 16);
	p[3] = static_cast<unsigned char>(n >> 24);
}

inline void EncodeFixed64(unsigned char* p, std::uint64_t n)
{
	EncodeFixed32(p, static_cast<std::uint32_t>(n));
	EncodeFixed32(p + 4, static_cast<std::uint32_t>(n >> 32));
}
