// The archive reader over arbitrary bytes, driven through every kind of read by a script
// that is part of the input, and checked read by read against the reference model.
//
// Input: one byte choosing the buffer, one choosing a system read that fails (0: none), one
// giving the script's length (mod 32), the script, then the file's bytes. Each script byte
// is an operation (low 3 bits) and an argument (the rest) and the script repeats until the
// data is used up. An empty script reads entries: a string, a size, that many bytes.
#include "archive/archive.h"
#include "fuzz_check.h"
#include "reference_reader.h"
#include "support/memory_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

enum Operation
{
	opByte,
	opWord,
	opDword,
	opString,
	opRead,
	opIsAvailable,
	opIsAtEnd,
	opClose
};

const int kBufferSizes[] = {4096, 128, 129, 0, 1000, -1, 4097, 200};

// Counts for Read and IsAvailable; the last argument stands for the size read last.
std::size_t CountFor(unsigned argument, std::size_t remaining, std::size_t bufferSize, std::uint32_t lastSize)
{
	const std::size_t fixed[] = {
		0, 1, 2, 3, 4, 5, 7, 8, 127, 128, 129, 255, 256, 1000, 4095, 4096, 4097, 8191, 8192, 8193, 10000, 12288, 16384};
	const std::size_t nFixed = sizeof fixed / sizeof fixed[0];
	if (argument < nFixed)
		return fixed[argument];
	switch (argument - nFixed)
	{
	case 0: return remaining > 0 ? remaining - 1 : 0;
	case 1: return remaining;
	case 2: return remaining + 1;
	case 3: return bufferSize - 1;
	case 4: return bufferSize;
	case 5: return bufferSize + 1;
	case 6: return 3 * bufferSize + 5;
	default: return lastSize;
	}
}

struct Run
{
	CMemoryFile file;
	ReferenceReader model;
	std::vector<BYTE> userBuffer;
	int bufferSize;
	std::unique_ptr<CArchive> archive;
	std::uint32_t lastSize = 0;

	Run(const std::uint8_t* data, std::size_t size, int requestedSize, bool withUserBuffer)
		: file(std::vector<BYTE>(data, data + size)), model(data, size),
		  bufferSize(requestedSize < ARCHIVE_MIN_BUFFER_SIZE ? ARCHIVE_MIN_BUFFER_SIZE : requestedSize)
	{
		if (withUserBuffer)
			userBuffer.resize(static_cast<std::size_t>(bufferSize));
		Open(requestedSize);
	}

	void Open(int requestedSize)
	{
		archive = std::make_unique<CArchive>(
			&file, CArchive::load, requestedSize, userBuffer.empty() ? nullptr : userBuffer.data());
	}

	// Closing hands the file back at the reader's logical position.
	void CloseAndCheck()
	{
		archive->Close();
		FUZZ_CHECK(file.Position() == model.Position());
	}

	// Runs one read; false when it raised the end-of-file failure, the only one it may raise
	// here (an injected read failure passes through).
	template <typename Read>
	static bool Completes(Read read)
	{
		try
		{
			read();
		}
		catch (CArchiveException* e)
		{
			FUZZ_CHECK(e->m_cause == CArchiveException::endOfFile);
			e->Delete();
			return false;
		}
		return true;
	}

	void FixedRead(std::size_t width)
	{
		std::uint32_t expected = 0;
		bool available = model.TakeValue(width, expected);
		std::uint32_t value = 0;
		bool complete = Completes([&] {
			if (width == 1)
			{
				BYTE by;
				*archive >> by;
				value = by;
			}
			else if (width == 2)
			{
				WORD w;
				*archive >> w;
				value = w;
			}
			else
			{
				DWORD dw;
				*archive >> dw;
				value = dw;
				lastSize = dw;
			}
		});
		FUZZ_CHECK(complete == available);
		FUZZ_CHECK(!complete || value == expected);
	}

	void StringRead()
	{
		std::string expected;
		bool available = model.ReadString(expected);
		CString str;
		bool complete = Completes([&] { *archive >> str; });
		FUZZ_CHECK(complete == available);
		FUZZ_CHECK(!complete || std::string(str, static_cast<std::size_t>(str.GetLength())) == expected);
	}

	void RawRead(std::size_t count)
	{
		std::size_t expected = std::min(count, model.Remaining());
		const std::uint8_t* expectedBytes = model.Take(expected);
		std::vector<BYTE> buffer(count);
		UINT got = archive->Read(buffer.data(), static_cast<UINT>(count));
		FUZZ_CHECK(got == expected);
		FUZZ_CHECK(expected == 0 || std::memcmp(buffer.data(), expectedBytes, expected) == 0);
	}

	void Step(BYTE scriptByte)
	{
		unsigned argument = scriptByte >> 3;
		std::size_t remaining = model.Remaining();
		switch (scriptByte & 7)
		{
		case opByte: FixedRead(1); break;
		case opWord: FixedRead(2); break;
		case opDword: FixedRead(4); break;
		case opString: StringRead(); break;
		case opRead:
			// Reads of the size read last stay within the data, so that the fuzzer's own buffer
			// never outgrows the input.
			RawRead(std::min<std::size_t>(
				CountFor(argument, remaining, static_cast<std::size_t>(bufferSize), lastSize), remaining + 1));
			break;
		case opIsAvailable:
		{
			std::size_t n = CountFor(argument, remaining, static_cast<std::size_t>(bufferSize), lastSize);
			FUZZ_CHECK(!!archive->IsAvailable(n) == (n <= remaining));
			break;
		}
		case opIsAtEnd: FUZZ_CHECK(!!archive->IsAtEnd() == (remaining == 0)); break;
		case opClose:
			CloseAndCheck();
			Open(bufferSize);
			break;
		}
	}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 3)
		return 0;
	const int requestedSize = kBufferSizes[data[0] & 7];
	const bool withUserBuffer = (data[0] & 8) != 0;
	const unsigned failingRead = data[1];
	std::size_t scriptLength = std::min<std::size_t>(data[2] % 32, size - 3);
	std::vector<BYTE> script(data + 3, data + 3 + scriptLength);
	if (script.empty())
		script = {opString, opDword, static_cast<BYTE>(opRead | (31 << 3))};
	const std::size_t header = 3 + scriptLength;

	Run run(data + header, size - header, requestedSize, withUserBuffer);
	if (failingRead != 0)
		run.file.FailRead(failingRead - 1, 5);
	try
	{
		// A few rounds of the script past the end show that the reader stays there; the cap
		// ends scripts that never consume.
		const std::size_t maxSteps = 4 * size + 256;
		std::size_t roundsAtEnd = 0;
		for (std::size_t step = 0, i = 0; step < maxSteps && roundsAtEnd < 3; ++step, i = (i + 1) % script.size())
		{
			if (i == 0 && run.model.Remaining() == 0)
				++roundsAtEnd;
			run.Step(script[i]);
			run.file.ClearCalls();  // the log would grow with every step
		}
		run.CloseAndCheck();
	}
	catch (CFileException* e)
	{
		// Only the injected failure; the reader's position is undefined after it.
		FUZZ_CHECK(failingRead != 0 && e->m_lOsError == 5);
		e->Delete();
	}
	return 0;
}
