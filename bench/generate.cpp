// bench_generate: writes a benchmark data set as files, with the list of their names in
// payload order (for tar -T and zip -@), and prints its figures.
//
//   bench_generate small COUNT DIR LIST
//   bench_generate large COUNT TOTAL_BYTES DIR LIST
//   bench_generate tree COUNT FOLDERS DIR LIST   the small set spread over FOLDERS folders,
//                                                each holding a run of the entries in order
#include "dataset.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::size_t kChunk = 1 << 20;

// The content is produced and written a chunk at a time, so memory use stays at one buffer however
// large the entry is. The buffer must hold at least kChunk bytes. An entry of size 0 skips the
// loop and leaves an empty file.
bool WriteFile(const std::string& path, const dataset::Entry& entry, std::vector<char>& buffer)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	for (std::uint64_t at = 0; at < entry.size; at += kChunk)
	{
		// The last piece may be shorter: 2,500,000 bytes go out as 1,048,576, 1,048,576 and
		// 402,848.
		std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, entry.size - at));
		dataset::FillContent(entry, at, buffer.data(), n);
		out.write(buffer.data(), static_cast<std::streamsize>(n));
	}
	// Closing flushes what the stream still buffers, so a full disk may show up here first. The
	// stream keeps its failed state, so the one test below also covers the opening and the writes.
	out.close();
	return static_cast<bool>(out);
}

template <typename T>
void PrintFigures(const char* what, std::vector<T> values)
{
	// Sorting puts the smallest value first, the largest last and the median in the middle. The
	// vector is a copy, so the caller's order stays.
	std::sort(values.begin(), values.end());
	double sum = 0;
	for (T v : values)
		sum += static_cast<double>(v);
	// With an even count the median is the upper of the two middle values: 1, 2, 3, 4 gives 3.
	std::fprintf(stderr, "  %s: %llu to %llu, mean %.1f, median %llu\n", what,
		static_cast<unsigned long long>(values.front()), static_cast<unsigned long long>(values.back()),
		sum / static_cast<double>(values.size()), static_cast<unsigned long long>(values[values.size() / 2]));
}

int Usage()
{
	std::fprintf(stderr,
		"usage: bench_generate small COUNT DIR LIST\n"
		"       bench_generate large COUNT TOTAL_BYTES DIR LIST\n"
		"       bench_generate tree COUNT FOLDERS DIR LIST\n");
	return 2;
}

}  // namespace

int main(int argc, char** argv)
{
	std::vector<std::string> args(argv + 1, argv + argc);
	std::vector<dataset::Entry> entries;
	if (args.size() == 4 && args[0] == "small")
		entries = dataset::SmallEntries(std::stoul(args[1]));
	else if (args.size() == 5 && args[0] == "large")
		entries = dataset::LargeEntries(std::stoul(args[1]), std::stoull(args[2]));
	else if (args.size() == 5 && args[0] == "tree")
		entries = dataset::SmallEntries(std::stoul(args[1]));
	else
		return Usage();
	const std::string& dir = args[args.size() - 2];
	if (args[0] == "tree")
	{
		const std::size_t folders = std::stoul(args[2]);
		for (std::size_t i = 0; i < entries.size(); ++i)
		{
			char folder[16];
			// Integer division gives neighbouring entries the same folder: 10 entries over 3
			// folders put 0 to 3 in d0000, 4 to 6 in d0001 and 7 to 9 in d0002.
			std::snprintf(folder, sizeof folder, "d%04zu", i * folders / entries.size());
			// Asked for again with each entry of a folder, so a folder that exists already is the
			// normal case.
			if (mkdir((dir + "/" + folder).c_str(), 0777) != 0 && errno != EEXIST)
			{
				std::fprintf(stderr, "bench_generate: cannot make %s/%s\n", dir.c_str(), folder);
				return 1;
			}
			entries[i].name = std::string(folder) + "/" + entries[i].name;
		}
	}
	std::ofstream list(args.back());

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
		list << entry.name << '\n';
		nameLengths.push_back(entry.name.size());
		sizes.push_back(entry.size);
		withSpace += entry.name.find(' ') != std::string::npos;
	}
	list.close();
	if (!list)
	{
		std::fprintf(stderr, "bench_generate: cannot write %s\n", args.back().c_str());
		return 1;
	}
	std::fprintf(stderr, "%zu entries, %zu names with a space\n", entries.size(), withSpace);
	PrintFigures("name length", nameLengths);
	PrintFigures("size", sizes);
	return 0;
}
