/*
 * Models the payload as a forward-only cursor over bytes in memory that the reader doesn't own.
 * Strings are built on length prefixes, and those on little-endian values, each drawn through one
 * bounds-checked step. The payload loop reads name, content size and content in turn until the
 * data stops, a terminator comes or a read fails.
 */
#include "reference_reader.h"

#include "archive/endian.h"
#include "archive/payload.h"
#include "framework/unicode.h"

#include <cstring>
#include <vector>

namespace {

const std::uint32_t kWideMarker = 0xFFFFFFFF;

}  // namespace

const std::uint8_t* ReferenceReader::Take(std::size_t n)
{
	// Compared with what is left, not added to the position, so a huge n cannot wrap past the
	// check.
	if (n > Remaining())
		return nullptr;
	const std::uint8_t* p = m_data + m_position;
	m_position += n;
	return p;
}

bool ReferenceReader::TakeValue(std::size_t width, std::uint32_t& value)
{
	const std::uint8_t* p = Take(width);
	if (p == nullptr)
		return false;
	value = 0;
	// Runs from the last byte down: 34 12 gives 0x12, then 0x1234.
	for (std::size_t i = width; i-- > 0;)
		value = (value << 8) | p[i];
	return true;
}

// Each width's top value escapes to the next: 05 is 5, FF 2C 01 is 300, and FF FE FF is the wide
// marker.
bool ReferenceReader::ReadLength(std::uint32_t& length)
{
	if (!TakeValue(1, length))
		return false;
	if (length < 0xFF)
		return true;
	if (!TakeValue(2, length))
		return false;
	if (length == 0xFFFE)
	{
		length = kWideMarker;
		return true;
	}
	if (length < 0xFFFF)
		return true;
	return TakeValue(4, length);
}

bool ReferenceReader::ReadString(std::string& text)
{
	std::uint32_t length;
	if (!ReadLength(length))
		return false;
	const bool wide = length == kWideMarker;
	// After the marker comes a second length, counted in 16-bit units, hence the doubled byte
	// count below.
	if (wide && !ReadLength(length))
		return false;
	text.clear();
	if (length == 0)
		return true;
	// Lengths whose storage a signed 32-bit count cannot describe are refused like data
	// that ends early; a second marker is one of them.
	if (length > (wide ? 0x3FFFFFFFu : 0x7FFFFFFFu))
		return false;
	const std::uint8_t* p = Take(wide ? 2 * static_cast<std::size_t>(length) : length);
	if (p == nullptr)
		return false;
	if (!wide)
	{
		text.assign(reinterpret_cast<const char*>(p), length);
		return true;
	}
	std::vector<std::uint16_t> units;
	for (std::uint32_t i = 0; i < length; ++i)
		units.push_back(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
	// Sized for the worst case, then cut to the converted length.
	std::string narrow(UTF8_BYTES_PER_UTF16_UNIT * units.size(), '\0');
	narrow.resize(Utf16ToUtf8(units.data(), units.size(), narrow.data(), narrow.size()));
	text = narrow;
	return true;
}

ReferencePayload ReadReferencePayload(const std::uint8_t* data, std::size_t size)
{
	ReferencePayload payload;
	ReferenceReader reader(data, size);
	while (reader.Remaining() > 0)
	{
		std::string name;
		std::uint32_t contentSize;
		if (!reader.ReadString(name))
		{
			payload.end = ReferenceEnd::damaged;
			return payload;
		}
		// A terminator has no content size after it, so the loop stops before reading one.
		if (name.empty() || name[0] == '\0')
		{
			payload.end = ReferenceEnd::terminated;
			return payload;
		}
		if (!reader.TakeValue(4, contentSize))
		{
			payload.end = ReferenceEnd::damaged;
			return payload;
		}
		const std::uint8_t* content = reader.Take(contentSize);
		if (content == nullptr)
		{
			// The cut-off entry keeps its name, but none of the partial content.
			payload.entries.push_back({name, std::string(), false});
			payload.end = ReferenceEnd::damaged;
			return payload;
		}
		payload.entries.push_back({name, std::string(reinterpret_cast<const char*>(content), contentSize), true});
	}
	// Reached only when the data stops exactly between entries, or is empty.
	payload.end = ReferenceEnd::ended;
	return payload;
}

std::string MinimalPackageStub()
{
	std::string stub("MZ", 2);
	PAYLOAD_STATEMENT_RECORD record{};
	std::memcpy(record.szTag, PAYLOAD_OFFSET_TAG, sizeof record.szTag);
	// The record isn't appended yet, so its size is added to the two bytes present.
	EncodeFixed32(record.abOffset, static_cast<std::uint32_t>(stub.size() + sizeof record));
	stub.append(reinterpret_cast<const char*>(&record), sizeof record);
	return stub;
}
