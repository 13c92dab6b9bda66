// bench_floor: the system-call floor of an extraction. One read brings the whole payload
// into memory; then each entry costs what no extractor can avoid: open, write, close.
//
//   bench_floor PACKAGE PAYLOAD_OFFSET DIR/
//
// It trusts its input (the benchmark makes it) and knows only the 8-bit name form.
#include "archive/endian.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

int Fail(const std::string& what, int error)
{
	char reason[256];
	SysErrorText(error, reason, sizeof reason);
	std::fprintf(stderr, "bench_floor: %s: %s\n", what.c_str(), reason);
	return 1;
}

// The length prefix at p in its 1-, 3- or 7-byte form; advances p.
std::uint32_t TakeLength(const unsigned char*& p)
{
	std::uint32_t length = *p++;
	if (length < 0xFF)
		return length;
	length = DecodeFixed16(p);
	p += 2;
	if (length < 0xFFFF)
		return length;
	length = DecodeFixed32(p);
	p += 4;
	return length;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc != 4)
	{
		std::fprintf(stderr, "usage: bench_floor PACKAGE PAYLOAD_OFFSET DIR/\n");
		return 2;
	}
	const std::string dir = argv[3];
	SysFile package;
	int error = SysOpenForRead(argv[1], &package);
	std::uint64_t length = 0, position = 0;
	if (error == 0)
		error = SysGetLength(package, &length);
	if (error == 0)
		error = SysSeek(package, std::strtoll(argv[2], nullptr, 10), SYS_SEEK_BEGIN, &position);
	if (error != 0)
		return Fail(argv[1], error);
	// Not value-initialised: clearing a gigabyte first would flatter everyone measured against it.
	const std::size_t payloadSize = static_cast<std::size_t>(length - position);
	std::unique_ptr<unsigned char[]> payload(new unsigned char[payloadSize]);
	std::uint32_t read = 0;
	error = SysRead(package, payload.get(), static_cast<std::uint32_t>(payloadSize), &read);
	if (error != 0)
		return Fail(argv[1], error);
	if (read != payloadSize)
	{
		std::fprintf(stderr, "bench_floor: %s: one read did not bring the whole payload\n", argv[1]);
		return 1;
	}
	SysClose(package);

	const unsigned char* p = payload.get();
	const unsigned char* end = p + payloadSize;
	while (p < end)
	{
		std::uint32_t nameLength = TakeLength(p);
		if (nameLength == 0)
			break;
		std::string path = dir + std::string(reinterpret_cast<const char*>(p), nameLength);
		p += nameLength;
		std::uint32_t size = DecodeFixed32(p);
		p += 4;
		SysFile out;
		error = SysCreateNew(path.c_str(), &out);
		if (error == 0)
			error = SysWrite(out, p, size);
		if (error == 0)
			error = SysClose(out);
		if (error != 0)
			return Fail(path, error);
		p += size;
	}
	return 0;
}
