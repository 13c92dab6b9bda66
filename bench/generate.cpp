// bench_generate: writes a benchmark data set as files, with the list of their names in
// payload order (for tar -T and zip -@), and prints its figures.
//
//   bench_generate small COUNT DIR LIST [PAYLOAD]
//   bench_generate large COUNT TOTAL_BYTES DIR LIST [PAYLOAD]
//
// PAYLOAD, when given, receives the same entries as a payload, for packages made without the
// producer.
#include "dataset.h"

#include "archive/payload_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

const std::size_t kChunk = 1 << 20;

bool WriteFile(const std::string& path, const dataset::Entry& entry, std::vector<char>& buffer)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	for (std::uint64_t at = 0; at < entry.size; at += kChunk)
	{
		std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, entry.size - at));
		dataset::FillContent(entry, at, buffer.data(), n);
		out.write(buffer.data(), static_cast<std::streamsize>(n));
	}
	out.close();
	return static_cast<bool>(out);
}

template <typename T>
void PrintFigures(const char* what, std::vector<T> values)
{
	std::sort(values.begin(), values.end());
	double sum = 0;
	for (T v : values)
		sum += static_cast<double>(v);
	std::fprintf(stderr, "  %s: %llu to %llu, mean %.1f, median %llu\n", what,
		static_cast<unsigned long long>(values.front()), static_cast<unsigned long long>(values.back()),
		sum / static_cast<double>(values.size()), static_cast<unsigned long long>(values[values.size() / 2]));
}

void AppendToPayload(std::ofstream& payload, const dataset::Entry& entry, std::vector<char>& buffer)
{
	std::string header;
	payload::AppendEntryHeader(header, entry.name, static_cast<std::uint32_t>(entry.size));
	payload.write(header.data(), static_cast<std::streamsize>(header.size()));
	for (std::uint64_t at = 0; at < entry.size; at += kChunk)
	{
		std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, entry.size - at));
		dataset::FillContent(entry, at, buffer.data(), n);
		payload.write(buffer.data(), static_cast<std::streamsize>(n));
	}
}

int Usage()
{
	std::fprintf(stderr,
		"usage: bench_generate small COUNT DIR LIST [PAYLOAD]\n"
		"       bench_generate large COUNT TOTAL_BYTES DIR LIST [PAYLOAD]\n");
	return 2;
}

}  // namespace

int main(int argc, char** argv)
{
	std::vector<std::string> args(argv + 1, argv + argc);
	std::size_t nFixed = !args.empty() && args[0] == "large" ? 5 : 4;
	if (args.empty() || (args[0] != "small" && args[0] != "large") || args.size() < nFixed || args.size() > nFixed + 1)
		return Usage();
	std::vector<dataset::Entry> entries = args[0] == "small"
		? dataset::SmallEntries(std::stoul(args[1]))
		: dataset::LargeEntries(std::stoul(args[1]), std::stoull(args[2]));
	const std::string& dir = args[nFixed - 2];
	std::ofstream list(args[nFixed - 1]);
	std::ofstream payload;
	if (args.size() > nFixed)
		payload.open(args[nFixed], std::ios::binary | std::ios::trunc);

	std::vector<char> buffer(kChunk);
	std::vector<std::size_t> nameLengths;
	std::vector<std::uint64_t> sizes;
	std::size_t withSpace = 0;
	for (const dataset::Entry& entry : entries)
	{
		if (!WriteFile(dir + "/" + entry.name, entry, buffer))
		{
			std::fprintf(stderr, "bench_generate: cannot write %s/%s\n", dir.c_str(), entry.name.c_str());
			return 1;
		}
		if (payload.is_open())
			AppendToPayload(payload, entry, buffer);
		list << entry.name << '\n';
		nameLengths.push_back(entry.name.size());
		sizes.push_back(entry.size);
		withSpace += entry.name.find(' ') != std::string::npos;
	}
	list.close();
	if (payload.is_open())
		payload.close();
	if (!list || (args.size() > nFixed && !payload))
	{
		std::fprintf(stderr, "bench_generate: cannot write the list or the payload\n");
		return 1;
	}
	std::fprintf(stderr, "%zu entries in %s, %zu names with a space\n", entries.size(), dir.c_str(), withSpace);
	PrintFigures("name length", nameLengths);
	PrintFigures("size", sizes);
	return 0;
}
