// Where a payload begins. Every stub carries its own size on disk in a tagged record
// (archive/payload.h) that occurs exactly once in the stub; a package is such a stub with a
// payload behind it, so the first record in a package is its stub's.
#pragma once

#include "archive/file.h"
#include "tools/selfpack/commands.h"

#include <cstdint>
#include <optional>
#include <string>

namespace selfpack {

// The position of the first record tag at or after `from`, if any.
std::optional<std::uint64_t> FindRecordTag(CFile& file, std::uint64_t from);

// The payload offset of a stub to build a package on. Raises Error unless the record occurs
// once and holds the stub's size: a package given as a stub would bury its payload.
std::uint32_t CheckStub(CFile& file, const std::string& path);

// The payload offset of a package. Raises Error when there is no record or its offset lies
// outside the file.
std::uint32_t ReadPayloadOffset(CFile& file, const std::string& path);

// A PE image's certificate table, which code signing appends to the end of the file: its
// file offset and size as the header's certificate directory entry gives them.
struct CertificateTable
{
	std::uint64_t offset;
	std::uint64_t size;
};

// The certificate table the file's PE header names, if the file is a PE image and names one.
std::optional<CertificateTable> FindCertificateTable(CFile& file);

// The target a package's stub was built for, from its executable format (PE or ELF), or
// nothing when it is neither.
std::optional<Target> StubTarget(CFile& file);

// Opens a file for reading; raises Error naming the path and the system's reason.
void OpenForReading(CFile& file, const std::string& path);

}  // namespace selfpack
