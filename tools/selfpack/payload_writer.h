// Writing the payload layout, for the producer and for tests that build payloads by hand.
// The counterpart of the stub's reader; both take their constants from archive/payload.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace payload {

// Entries as tests and tools build them by hand: each a name (UTF-8) and its content, in
// payload order.
typedef std::vector<std::pair<std::string, std::string>> Entries;

// A length prefix in its shortest form: 1 byte up to 254, 3 bytes up to 0xFFFD, else 7.
void AppendLength(std::string& out, std::uint32_t length);

// The 8-bit form: the shortest prefix, then the bytes as they are.
void AppendNarrowString(std::string& out, const std::string& text);

// The 16-bit form: the marker FF FE FF, the shortest prefix counting units, then the units,
// least significant byte first.
void AppendWideString(std::string& out, const std::u16string& units);

// The fields of an entry that come before its content: the name in the 8-bit form, or in
// the 16-bit form when it holds any non-ASCII byte (taken as UTF-8), and the size.
void AppendEntryHeader(std::string& out, const std::string& utf8Name, std::uint32_t size);

// A whole entry.
void AppendEntry(std::string& out, const std::string& utf8Name, const std::string& content);

void AppendTerminator(std::string& out);

// The entries one after the other, without a terminator.
std::string PayloadOf(const Entries& entries);

// The integrity record (archive/integrity.h) for a payload of the given digest whose entries'
// digests are entryDigests, DIGEST_SIZE bytes each, in payload order.
void AppendIntegrityRecord(std::string& out, const unsigned char* payloadDigest, const std::string& entryDigests);

// The integrity record of a payload built by hand: payload runs from its first byte through
// its terminator and holds the entries given, each a name (UTF-8) and its content, in order.
std::string IntegrityRecordOf(const std::string& payload, const Entries& entries);

// The tree part (archive/tree.h) of a package whose integrity record is record (empty for
// none): for each entry its time (seconds, nanoseconds) and mode, in payload order.
struct Attributes
{
	std::int64_t seconds;
	std::uint32_t nanoseconds;
	std::uint32_t mode;
};
std::string TreePartOf(const std::string& record, const std::vector<Attributes>& entries);

// A package as create makes it: stub, with its statement of the payload, record and tree part
// written into its payload offset record (archive/payload.h), then payload, then record and
// tree part (each empty for none).
std::string StatedPackage(
	std::string stub, const std::string& payload, const std::string& record, const std::string& tree = "");

// The stub with the statement of a payload, a record and a tree part of the given lengths;
// the stub as it is for a payload of no bytes.
std::string StatedStub(
	std::string stub, std::uint64_t payloadLength, std::uint64_t recordLength, std::uint64_t treeLength = 0);

// UTF-8 to UTF-16 units; false when the text is not well-formed UTF-8.
bool Utf8ToUtf16(const std::string& utf8, std::u16string& units);

}  // namespace payload
