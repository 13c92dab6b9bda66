// Where a payload begins. Every stub carries its own size on disk in a tagged record
// (archive/payload.h) that occurs exactly once in the stub; a package is such a stub with a
// payload behind it, so the first record in a package is its stub's.
#pragma once

#include "archive/file.h"
#include "archive/payload.h"
#include "stub/folder.h"
#include "stub/name_rule.h"
#include "tools/selfpack/commands.h"

#include <cstdint>
#include <optional>
#include <string>

namespace selfpack {

// The first payload offset record at or after `from`, if any: where its tag lies, and
// whether it is laid out as today's stubs write it, with room for a statement of the payload
// (older stubs carry only the offset).
struct RecordTag
{
	std::uint64_t position;
	bool withStatement;
};
std::optional<RecordTag> FindRecordTag(CFile& file, std::uint64_t from);

// A bare stub to build a package on: its payload offset record with the tree statement
// behind it, and where it lies.
struct StubRecord
{
	PAYLOAD_STUB_RECORD record;
	std::uint64_t position;
};

// Raises Error unless the record occurs once, carries the tree statement, holds the stub's
// size and states no payload: a package given as a stub would bury its payload.
StubRecord CheckStub(CFile& file, const std::string& path);

// Where a package's payload begins and what the package states of it: its tree part's
// length too, where the stub carries the tree statement.
struct PayloadPlace
{
	std::uint32_t offset;
	PAYLOAD_STATEMENT statement;
};

// Raises Error when there is no record or its offset lies outside the file.
PayloadPlace ReadPayloadPlace(CFile& file, const std::string& path);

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

// Whether the file begins as every package that create writes does, well past its first
// bytes: a stub's executable header and its payload offset record of today's layout, stating
// a payload behind the record. A create cut short leaves that once the stub is written; a file
// that merely starts as an executable has no such record.
bool BeginsAsAWrittenPackage(CFile& file);

// The file names a package of the target holds: a Linux package a Linux file system's, any
// other Windows'.
NAME_SYSTEM NameSystemOf(const std::optional<Target>& target);

// Opens a file for reading; raises Error naming the path and the system's reason.
void OpenForReading(CFile& file, const std::string& path);

// A package's bytes where every reader may seek in them: the file a path names, or standard
// input for "-". A regular file is read where it lies (standard input too, when it stands at
// the file's start); anything else (a pipe, a FIFO, a tape) is read once into a temporary file
// that nobody else may open and that goes with this object (SysCreateTemporary): to its end,
// or, when streamed is asked for and the package states its payload, only its head, through
// the payload offset record, and then as the reader asks for it (Streamed). Raises Error
// naming the package as name and the system's reason, and Interrupted when a request to stop
// comes meanwhile.
class PackageInput
{
public:
	PackageInput(const std::string& path, const std::string& name, bool streamed);
	PackageInput(const PackageInput&) = delete;
	PackageInput& operator=(const PackageInput&) = delete;

	// The file read, or the temporary file; of a streamed package it holds the bytes before
	// Held() and those that ReadOn keeps, each at its own position, and nothing else.
	SysFile Handle() const { return file_; }

	// Whether the package's bytes from Held() on come from the stream, read once, in order.
	bool Streamed() const { return stream_ != SYS_NO_FILE; }
	std::uint64_t Held() const { return held_; }
	// Where the stream stands: the package's bytes before it have been read.
	std::uint64_t StreamPosition() const { return streamed_; }
	// The stream's next bytes, at StreamPosition(); 0 at its end. Those from Keep()'s position
	// on are also written to the temporary file, so that the bytes behind the payload read
	// there as from the package's file. (A stream cut short before them leaves the file
	// shorter still, which tells the same cut.)
	std::uint32_t ReadOn(void* buffer, std::uint32_t count);
	void Keep(std::uint64_t from) { keepFrom_ = from; }

private:
	[[noreturn]] void Fail(const char* what, int error) const;
	std::uint32_t ReadInput(SysFile from, void* buffer, std::uint32_t count);
	void WriteCopy(std::uint64_t position, const void* data, std::uint32_t count);
	void CopyIn(SysFile from);
	bool CopyHead(SysFile from);

	std::string name_;
	CSysFileHolder opened_;  // the file the path names; nothing for standard input
	CSysFileHolder copy_;
	SysFile file_ = SYS_NO_FILE;    // the one of them read, or standard input
	SysFile stream_ = SYS_NO_FILE;  // for a streamed package, what it is read from
	std::uint64_t held_ = 0;
	std::uint64_t streamed_ = 0;
	std::uint64_t copied_ = 0;  // the temporary file's length
	std::uint64_t keepFrom_ = ~0ULL;
};

}  // namespace selfpack
