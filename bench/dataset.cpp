#include "dataset.h"

#include "stub/name_rule.h"
#include "tools/selfpack/payload_writer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace dataset {

namespace {

// splitmix64: tiny, fast and the same everywhere, unlike the standard distributions.
class Random
{
public:
	explicit Random(std::uint64_t seed) : state_(seed) {}

	std::uint64_t Next()
	{
		std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
		return z ^ (z >> 31);
	}
	double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
	std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
	// exp(N(log median, sigma)), by Box-Muller.
	double LogNormal(double median, double sigma)
	{
		double u = 1.0 - Uniform();
		double z = std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * Uniform());
		return median * std::exp(sigma * z);
	}

private:
	std::uint64_t state_;
};

const char kExtension[] = ".DAT";
const char kPunctuation[] = "%&'(),-=[]_";

std::size_t Clamp(double value, std::size_t low, std::size_t high)
{
	return std::min(high, std::max(low, static_cast<std::size_t>(std::lround(value))));
}

std::string Word(Random& random, std::size_t length)
{
	static const char kLower[] = "aeioubcdfghlmnprstvwy";
	std::string word;
	for (std::size_t i = 0; i < length; ++i)
		word.push_back(kLower[random.Below(sizeof kLower - 1)]);
	if (random.Below(4) != 0)
		word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
	if (random.Below(8) == 0)
		word.back() = static_cast<char>('0' + random.Below(10));
	return word;
}

// A name of the base length drawn for it plus the extension: words joined mostly by spaces,
// now and then by punctuation; it begins with a letter and never ends with a space.
std::string Name(Random& random)
{
	std::size_t base = 2 + Clamp(random.LogNormal(5.8, 0.92), 0, 135);
	std::string name;
	while (name.size() < base)
	{
		if (!name.empty())
		{
			if (random.Below(10) < 9)
				name.push_back(' ');
			else
				name.push_back(kPunctuation[random.Below(sizeof kPunctuation - 1)]);
		}
		name += Word(random, 1 + random.Below(6));
	}
	name.resize(base);
	while (name.back() == ' ')
		name.back() = 'x';
	if (!std::isalpha(static_cast<unsigned char>(name[0])))
		name[0] = 'A';
	return name + kExtension;
}

std::string Lower(const std::string& text)
{
	std::string lower(text);
	for (char& ch : lower)
		ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
	return lower;
}

void SortIgnoringCase(std::vector<Entry>& entries)
{
	std::sort(
		entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return Lower(a.name) < Lower(b.name); });
}

}  // namespace

std::vector<Entry> SmallEntries(std::size_t count)
{
	Random random(0x5E1F9AC4u);
	std::unordered_set<std::string> taken;
	std::vector<Entry> entries;
	entries.reserve(count);
	while (entries.size() < count)
	{
		std::string name = Name(random);
		// Device names such as "Aux.DAT" are refused by the producer and the stub alike.
		if (CheckEntryName(name.c_str(), static_cast<int>(name.size()), "", NAME_SYSTEM_WINDOWS) != nullptr ||
			!taken.insert(Lower(name)).second)
			continue;
		std::uint64_t size = 246 + Clamp(random.LogNormal(345.0, 1.14), 0, 3318 - 246);
		entries.push_back({name, size, random.Next()});
	}
	SortIgnoringCase(entries);
	return entries;
}

std::vector<Entry> LargeEntries(std::size_t count, std::uint64_t totalBytes)
{
	Random random(0x1A86E0u);
	std::vector<Entry> entries;
	for (std::size_t i = 0; i < count; ++i)
	{
		char name[32];
		std::snprintf(name, sizeof name, "Part %03zu%s", i + 1, kExtension);
		entries.push_back({name, totalBytes / count, random.Next()});
	}
	return entries;
}

void FillContent(const Entry& entry, std::uint64_t offset, char* out, std::size_t n)
{
	// Each 8-byte word hashes its own index, so that any range can be made on its own.
	for (std::size_t i = 0; i < n; i += 8)
	{
		Random word(entry.seed ^ ((offset + i) >> 3));
		std::uint64_t bits = word.Next();
		std::memcpy(out + i, &bits, std::min<std::size_t>(8, n - i));
	}
}

std::string BuildPayload(const std::vector<Entry>& entries)
{
	std::string payload;
	for (const Entry& entry : entries)
	{
		payload::AppendEntryHeader(payload, entry.name, static_cast<std::uint32_t>(entry.size));
		std::size_t at = payload.size();
		payload.resize(at + entry.size);
		FillContent(entry, 0, &payload[at], entry.size);
	}
	return payload;
}

}  // namespace dataset
