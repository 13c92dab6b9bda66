// A plain model of the payload's byte layout over bytes in memory, written from the format
// and not from the reader, for the fuzzers to check the archive reader and the entry loop
// against. Every read either takes all its bytes or fails and takes none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ReferenceReader
{
public:
	ReferenceReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

	std::size_t Position() const { return m_position; }
	std::size_t Remaining() const { return m_size - m_position; }

	// The next n bytes, or nullptr (nothing taken) when fewer are left.
	const std::uint8_t* Take(std::size_t n);
	// Little-endian values of 1, 2 or 4 bytes; false when fewer are left.
	bool TakeValue(std::size_t width, std::uint32_t& value);
	// One archive string as 8-bit text; false where the reader raises the end-of-file
	// failure. The prefix bytes read before that stay taken, as in the reader.
	bool ReadString(std::string& text);

private:
	bool ReadLength(std::uint32_t& length);

	const std::uint8_t* m_data;
	std::size_t m_size;
	std::size_t m_position = 0;
};

// How the entry loop should see a whole payload: its entries, in order, up to the first
// that is cut short, and how it ends.
struct ReferenceEntry
{
	std::string name;
	std::string content;
	bool complete;  // the data holds the whole content
};

enum class ReferenceEnd
{
	terminated,
	ended,
	damaged
};

struct ReferencePayload
{
	std::vector<ReferenceEntry> entries;
	ReferenceEnd end = ReferenceEnd::ended;
};

ReferencePayload ReadReferencePayload(const std::uint8_t* data, std::size_t size);

// The smallest stub the producer's reader takes for one: "MZ", then the payload offset
// record holding the stub's own size.
std::string MinimalPackageStub();
