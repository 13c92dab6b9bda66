// The benchmark data sets: deterministic, so that every run and every machine extracts the
// same bytes. "small" is shaped like the shipped payload (entry sizes of 246 to 3,318 bytes,
// mean about 879 and median about 598; names of 6 to 141 characters with spaces and
// punctuation, one extension for all, sorted without regard to letter case); "large" is a few
// entries of equal size that share a given total.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dataset {

struct Entry
{
	std::string name;
	std::uint64_t size;
	std::uint64_t seed;  // the content's own stream, see FillContent
};

std::vector<Entry> SmallEntries(std::size_t count);
std::vector<Entry> LargeEntries(std::size_t count, std::uint64_t totalBytes);

// The bytes [offset, offset + n) of the entry's content; offset must be a multiple of 8.
void FillContent(const Entry& entry, std::uint64_t offset, char* out, std::size_t n);

// The whole payload of the entries in memory, for benchmarks of the reading path.
std::string BuildPayload(const std::vector<Entry>& entries);

}  // namespace dataset
