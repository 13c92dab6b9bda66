#include "package_file.h"

#include "archive/endian.h"
#include "archive/payload.h"
#include "framework/afxwin.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace selfpack {

namespace {

// The tag with its terminating zero, as the record holds it.
const std::string_view kTag(PAYLOAD_OFFSET_TAG, sizeof(PAYLOAD_OFFSET_RECORD::szTag));
const UINT kScanChunk = 64 * 1024;

std::uint32_t ReadRecordValue(CFile& file, std::uint64_t tagPosition, const std::string& path)
{
	file.Seek(static_cast<LONGLONG>(tagPosition + kTag.size()), CFile::begin);
	unsigned char value[sizeof(PAYLOAD_OFFSET_RECORD::abOffset)];
	UINT held = 0;
	for (UINT n = 1; held < sizeof value && n > 0; held += n)
		n = file.Read(value + held, static_cast<UINT>(sizeof value - held));
	if (held < sizeof value)
		throw Error(path + ": the payload offset record is cut off");
	return DecodeFixed32(value);
}

}  // namespace

void OpenForReading(CFile& file, const std::string& path)
{
	CFileException error;
	if (!file.Open(path.c_str(), CFile::modeRead | CFile::typeBinary, &error))
		throw Error(path + ": cannot open: " + static_cast<LPCSTR>(error.GetErrorMessage()));
}

std::optional<std::uint64_t> FindRecordTag(CFile& file, std::uint64_t from)
{
	file.Seek(static_cast<LONGLONG>(from), CFile::begin);
	std::string window;  // read bytes not yet ruled out, starting at windowStart
	std::uint64_t windowStart = from;
	std::vector<char> chunk(kScanChunk);
	for (;;)
	{
		UINT n = file.Read(chunk.data(), kScanChunk);
		if (n == 0)
			return std::nullopt;
		window.append(chunk.data(), n);
		std::size_t at = window.find(kTag);
		if (at != std::string::npos)
			return windowStart + at;
		// A tag may straddle the chunks: keep what could be its start.
		std::size_t drop = window.size() - std::min(window.size(), kTag.size() - 1);
		window.erase(0, drop);
		windowStart += drop;
	}
}

std::uint32_t CheckStub(CFile& file, const std::string& path)
{
	std::optional<std::uint64_t> at = FindRecordTag(file, 0);
	if (!at)
		throw Error(path + ": not a selfpack stub (it has no payload offset record)");
	std::uint32_t offset = ReadRecordValue(file, *at, path);
	std::uint64_t size = file.GetLength();
	if (offset != size)
		throw Error(path + ": not a bare stub: its payload offset " + std::to_string(offset) + " differs from its size " +
			std::to_string(size) + " (already a package?)");
	if (FindRecordTag(file, *at + 1))
		throw Error(path + ": not a selfpack stub (its payload offset record occurs more than once)");
	return offset;
}

std::uint32_t ReadPayloadOffset(CFile& file, const std::string& path)
{
	std::optional<std::uint64_t> at = FindRecordTag(file, 0);
	if (!at)
		throw Error(path + ": not a selfpack package (it has no payload offset record)");
	std::uint32_t offset = ReadRecordValue(file, *at, path);
	if (offset < *at + sizeof(PAYLOAD_OFFSET_RECORD) || offset > file.GetLength())
		throw Error(path + ": not a selfpack package (its payload offset " + std::to_string(offset) +
			" lies outside the file)");
	return offset;
}

std::string FindStub(Target target)
{
	const char* name = target == Target::Windows ? "selfpack-stub-windows.exe" : "selfpack-stub-linux";
	fs::path toolDir = fs::path(static_cast<LPCSTR>(AfxGetModulePath())).parent_path();
	const fs::path candidates[] = {toolDir / name, toolDir.parent_path() / "lib" / "selfpack" / name};
	for (const fs::path& candidate : candidates)
	{
		std::error_code ignored;
		if (fs::is_regular_file(candidate, ignored))
			return candidate.string();
	}
	throw Error(std::string("no ") + (target == Target::Windows ? "Windows" : "Linux") + " stub in " +
		candidates[0].string() + " or " + candidates[1].string() + " (give one with --stub FILE)");
}

}  // namespace selfpack
