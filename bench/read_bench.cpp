// The reading path alone: payload entries (names, sizes and contents) through CArchive over
// a file in memory, as the entry loop reads them, beside a plain memcpy of the same bytes.
#include "dataset.h"

#include "archive/archive.h"
#include "stub/entry_loop.h"
#include "stub/extract.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A CFile over bytes in memory.
class CMemoryFile : public CFile
{
public:
	explicit CMemoryFile(const std::string& data) : m_data(data), m_nPosition(0) {}

	UINT Read(void* lpBuf, UINT nCount) override
	{
		std::size_t n = std::min<std::size_t>(nCount, m_data.size() - m_nPosition);
		std::memcpy(lpBuf, m_data.data() + m_nPosition, n);
		m_nPosition += n;
		return static_cast<UINT>(n);
	}
	ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override
	{
		ULONGLONG nBase = nFrom == CFile::begin ? 0 : nFrom == CFile::current ? m_nPosition : m_data.size();
		m_nPosition = static_cast<std::size_t>(nBase + lOff);
		return m_nPosition;
	}
	ULONGLONG GetLength() const override { return m_data.size(); }
	ULONGLONG GetPosition() const override { return m_nPosition; }
	void Close() override {}

private:
	const std::string& m_data;
	std::size_t m_nPosition;
};

// Takes every content and keeps none, so that only the reading is measured.
class CDiscardingSink : public CEntrySink
{
public:
	BOOL TakeEntry(const CString&, DWORD nSize, CArchive& ar) override { return TransferContent(ar, nSize, nullptr); }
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
	for (auto _ : state)
	{
		CMemoryFile file(payload);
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
