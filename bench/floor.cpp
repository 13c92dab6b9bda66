// bench_floor: the system-call floor of an extraction.
//
//   bench_floor PACKAGE PAYLOAD_OFFSET DIR/           one read brings the whole payload into
//                                                     memory; then each entry costs what no
//                                                     extractor can avoid: open, write, close
//   bench_floor --stream PACKAGE PAYLOAD_OFFSET DIR/  the payload read once, front to back,
//                                                     each content copied in pieces of 1 MiB
//                                                     (read, write): the floor of a large
//                                                     payload within bounded memory
//
// A folder entry (its name ends with '/') costs one mkdir, and a file in a folder nothing more
// than any other: the floor of a tree.
//
// It trusts its input (the benchmark makes it) and knows only the 8-bit name form. Built for
// Windows (bench_floor.exe, through the platform layer: CreateFileW with CREATE_NEW, WriteFile,
// CloseHandle), it is the Windows package's floor under wine.
#include "archive/endian.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const std::uint32_t kStreamPiece = 1024 * 1024;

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

// Makes the folder of a folder entry's path, by its path (the floor walks nothing).
int MakeFolder(SysFolder root, const std::string& name)
{
	SysFolder made;
	int error = SysMakeFolderIn(root, name.substr(0, name.size() - 1).c_str(), &made);
	if (error == 0)
		SysCloseFolder(made);
	return error;
}

// Every entry of the payload in memory at p, up to end, written into dir.
int WriteEntries(const unsigned char* p, const unsigned char* end, const std::string& dir, SysFolder root)
{
	while (p < end)
	{
		std::uint32_t nameLength = TakeLength(p);
		if (nameLength == 0)
			break;
		const std::string name(reinterpret_cast<const char*>(p), nameLength);
		const std::string path = dir + name;
		p += nameLength;
		std::uint32_t size = DecodeFixed32(p);
		p += 4;
		if (name.back() == '/')
		{
			if (int error = MakeFolder(root, name); error != 0)
				return Fail(path, error);
			continue;
		}
		SysFile out;
		int error = SysCreateNew(path.c_str(), &out);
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

// Reads exactly count bytes, or fails.
int ReadExactly(SysFile file, unsigned char* buffer, std::uint32_t count)
{
	while (count > 0)
	{
		std::uint32_t read = 0;
		int error = SysRead(file, buffer, count, &read);
		if (error != 0)
			return error;
		if (read == 0)
			return EIO;
		buffer += read;
		count -= read;
	}
	return 0;
}

// The payload read front to back: each entry's header in small reads, then its content in
// pieces.
int StreamEntries(SysFile package, const std::string& dir, SysFolder root)
{
	std::unique_ptr<unsigned char[]> piece(new unsigned char[kStreamPiece]);
	for (;;)
	{
		unsigned char prefix[7];
		std::uint32_t read = 0;
		int error = SysRead(package, prefix, 1, &read);
		if (error == 0 && read == 0)
			return 0;
		std::uint32_t nameLength = prefix[0];
		if (error == 0 && nameLength == 0xFF)
		{
			error = ReadExactly(package, prefix + 1, 2);
			nameLength = DecodeFixed16(prefix + 1);
			if (error == 0 && nameLength == 0xFFFF)
			{
				error = ReadExactly(package, prefix + 3, 4);
				nameLength = DecodeFixed32(prefix + 3);
			}
		}
		if (error == 0 && nameLength == 0)
			return 0;
		std::string name(nameLength, '\0');
		unsigned char size[4];
		if (error == 0)
			error = ReadExactly(package, reinterpret_cast<unsigned char*>(name.data()), nameLength);
		if (error == 0)
			error = ReadExactly(package, size, 4);
		if (error != 0)
			return Fail("the payload", error);
		const std::string path = dir + name;
		if (name.back() == '/')
		{
			if ((error = MakeFolder(root, name)) != 0)
				return Fail(path, error);
			continue;
		}
		SysFile out;
		error = SysCreateNew(path.c_str(), &out);
		for (std::uint32_t left = DecodeFixed32(size); error == 0 && left > 0;)
		{
			std::uint32_t count = left < kStreamPiece ? left : kStreamPiece;
			error = ReadExactly(package, piece.get(), count);
			if (error == 0)
				error = SysWrite(out, piece.get(), count);
			left -= count;
		}
		if (error == 0)
			error = SysClose(out);
		if (error != 0)
			return Fail(path, error);
	}
}

}  // namespace

int main(int argc, char** argv)
{
	const bool stream = argc == 5 && std::strcmp(argv[1], "--stream") == 0;
	if (argc != (stream ? 5 : 4))
	{
		std::fprintf(stderr, "usage: bench_floor [--stream] PACKAGE PAYLOAD_OFFSET DIR/\n");
		return 2;
	}
	const char* packagePath = argv[stream ? 2 : 1];
	const std::string dir = argv[stream ? 4 : 3];
	SysFile package;
	int error = SysOpenForRead(packagePath, &package);
	std::uint64_t length = 0, position = 0;
	if (error == 0)
		error = SysGetLength(package, &length);
	if (error == 0)
		error = SysSeek(package, std::strtoll(argv[stream ? 3 : 2], nullptr, 10), SYS_SEEK_BEGIN, &position);
	if (error != 0)
		return Fail(packagePath, error);
	SysFolder root;
	if ((error = SysOpenFolder(dir.c_str(), &root)) != 0)
		return Fail(dir, error);
	if (stream)
		return StreamEntries(package, dir, root);
	const std::size_t payloadSize = static_cast<std::size_t>(length - position);

	// Not value-initialised: clearing a gigabyte first would flatter everyone measured against it.
	std::unique_ptr<unsigned char[]> payload(new unsigned char[payloadSize]);
	std::uint32_t read = 0;
	error = SysRead(package, payload.get(), static_cast<std::uint32_t>(payloadSize), &read);
	if (error != 0)
		return Fail(packagePath, error);
	if (read != payloadSize)
	{
		std::fprintf(stderr, "bench_floor: %s: one read did not bring the whole payload\n", packagePath);
		return 1;
	}
	SysClose(package);
	return WriteEntries(payload.get(), payload.get() + payloadSize, dir, root);
}
