// The reading path alone: payload entries (names, sizes and contents) through CArchive over
// a file in memory, as the entry loop reads them, beside a plain memcpy of the same bytes.
#include "dataset.h"

#include "archive/archive.h"
#include "stub/entry_loop.h"
#include "support/memory_file.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes every content and keeps none, so that only the reading is measured.
class CDiscardingSink : public CEntrySink
{
public:
	BOOL TakeEntry(const CString&, DWORD nSize, CArchive& ar) override
	{
		return TransferContent(ar, nSize, nullptr, m_content);
	}

private:
	CContentBuffer m_content;
};

const std::string& Payload(bool large)
{
	static const std::string small = dataset::BuildPayload(dataset::SmallEntries(1800));
	static const std::string big = dataset::BuildPayload(dataset::LargeEntries(4, 64u << 20));
	return large ? big : small;
}

void BM_ReadEntries(benchmark::State& state)
{
	const std::string& payload = Payload(state.range(0) != 0);
	CMemoryFile file(std::vector<BYTE>(payload.begin(), payload.end()));
	for (auto _ : state)
	{
		file.Seek(0, CFile::begin);
		file.ClearCalls();  // its log of a few hundred reads per pass is all it adds
		CArchive ar(&file, CArchive::load, ARCHIVE_BUFFER_SIZE);
		CDiscardingSink sink;
		CProblemLog log;
		if (ReadEntries(ar, sink, log) != PAYLOAD_ENDED)
			state.SkipWithError("the payload did not read to its end");
		ar.Close();
	}
	state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_Memcpy(benchmark::State& state)
{
	const std::string& payload = Payload(state.range(0) != 0);
	std::vector<char> target(payload.size());
	for (auto _ : state)
	{
		std::memcpy(target.data(), payload.data(), payload.size());
		benchmark::DoNotOptimize(target.data());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

// 0: the 1,800 small entries; 1: four entries of 16 MiB.
BENCHMARK(BM_ReadEntries)->ArgName("large")->Arg(0)->Arg(1);
BENCHMARK(BM_Memcpy)->ArgName("large")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
