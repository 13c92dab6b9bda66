#include "tools/selfpack/payload_writer.h"

#include "archive/endian.h"
#include "archive/integrity.h"
#include "archive/payload.h"
#include "archive/tree.h"
#include "framework/unicode.h"

#include <cstring>
#include <utility>
#include <vector>

namespace payload {

namespace {

void AppendFixed16(std::string& out, std::uint16_t n)
{
	unsigned char bytes[2];
	EncodeFixed16(bytes, n);
	out.append(reinterpret_cast<const char*>(bytes), 2);
}

void AppendFixed32(std::string& out, std::uint32_t n)
{
	unsigned char bytes[4];
	EncodeFixed32(bytes, n);
	out.append(reinterpret_cast<const char*>(bytes), 4);
}

bool IsAscii(const std::string& text)
{
	for (unsigned char ch : text)
		if (ch >= 0x80)
			return false;
	return true;
}

}  // namespace

// 254 is the single byte FE, and 300 is FF 2C 01. 70000 takes the marker byte, the marker word and
// then 70 11 01 00, 7 bytes in all.
void AppendLength(std::string& out, std::uint32_t length)
{
	if (length <= ARCHIVE_STRING_MAX_SHORT_LENGTH)
	{
		out.push_back(static_cast<char>(length));
		return;
	}
	out.push_back(static_cast<char>(ARCHIVE_STRING_WORD_MARKER));
	if (length <= ARCHIVE_STRING_MAX_WORD_LENGTH)
	{
		AppendFixed16(out, static_cast<std::uint16_t>(length));
		return;
	}
	AppendFixed16(out, ARCHIVE_STRING_DWORD_MARKER_WORD);
	AppendFixed32(out, length);
}

void AppendNarrowString(std::string& out, const std::string& text)
{
	AppendLength(out, static_cast<std::uint32_t>(text.size()));
	out += text;
}

void AppendWideString(std::string& out, const std::u16string& units)
{
	out.push_back(static_cast<char>(ARCHIVE_STRING_WORD_MARKER));
	AppendFixed16(out, ARCHIVE_STRING_WIDE_MARKER_WORD);
	AppendLength(out, static_cast<std::uint32_t>(units.size()));
	for (char16_t unit : units)
		AppendFixed16(out, static_cast<std::uint16_t>(unit));
}

void AppendEntryHeader(std::string& out, const std::string& utf8Name, std::uint32_t size)
{
	std::u16string units;
	// Text that is not well-formed UTF-8 falls back to the 8-bit form with its bytes unchanged.
	// The two bytes C3 A9 become one unit, written FF FE FF 01 E9 00.
	if (!IsAscii(utf8Name) && Utf8ToUtf16(utf8Name, units))
		AppendWideString(out, units);
	else
		AppendNarrowString(out, utf8Name);
	AppendFixed32(out, size);
}

void AppendEntry(std::string& out, const std::string& utf8Name, const std::string& content)
{
	AppendEntryHeader(out, utf8Name, static_cast<std::uint32_t>(content.size()));
	out += content;
}

void AppendTerminator(std::string& out)
{
	out.push_back(static_cast<char>(PAYLOAD_TERMINATOR));
}

std::string PayloadOf(const Entries& entries)
{
	std::string out;
	for (const auto& [name, content] : entries)
		AppendEntry(out, name, content);
	return out;
}

// The order is payload digest, entry digests, footer fields, then a digest over all of these.
void AppendIntegrityRecord(std::string& out, const unsigned char* payloadDigest, const std::string& entryDigests)
{
	std::string record(reinterpret_cast<const char*>(payloadDigest), DIGEST_SIZE);
	record += entryDigests;
	// INTEGRITY_FOOTER_SIZE counts the closing digest too, so only the fields' share is added
	// here; the digest is appended last.
	record.resize(record.size() + INTEGRITY_FOOTER_SIZE - DIGEST_SIZE);
	EncodeIntegrityFooterFields(reinterpret_cast<BYTE*>(&record[record.size() - (INTEGRITY_FOOTER_SIZE - DIGEST_SIZE)]),
		static_cast<DWORD>(entryDigests.size() / DIGEST_SIZE));
	// The fields must be in place by now, since this digest covers them.
	CDigest digest;
	digest.Update(record.data(), record.size());
	BYTE recordDigest[DIGEST_SIZE];
	digest.Finish(recordDigest);
	out += record;
	out.append(reinterpret_cast<const char*>(recordDigest), DIGEST_SIZE);
}

std::string IntegrityRecordOf(const std::string& payload, const Entries& entries)
{
	CDigest digest;
	BYTE bytes[DIGEST_SIZE];
	std::string entryDigests;
	for (const auto& [name, content] : entries)
	{
		// The name is digested as the UTF-8 given, even where the entry's header stores it in
		// 16-bit units.
		BeginEntryDigest(digest, name.data(), static_cast<DWORD>(name.size()), static_cast<DWORD>(content.size()));
		digest.Update(content.data(), content.size());
		digest.Finish(bytes);
		entryDigests.append(reinterpret_cast<const char*>(bytes), DIGEST_SIZE);
	}
	CPayloadDigest payloadDigest;
	payloadDigest.Update(payload.data(), payload.size());
	payloadDigest.Finish(bytes);
	std::string record;
	AppendIntegrityRecord(record, bytes, entryDigests);
	return record;
}

std::string TreePartOf(const std::string& record, const std::vector<Attributes>& entries)
{
	CTreePartWriter writer(
		record.empty() ? nullptr : reinterpret_cast<const BYTE*>(record.data() + record.size() - DIGEST_SIZE));
	std::string tree;
	BYTE field[TREE_ATTRIBUTES_SIZE];
	for (const Attributes& entry : entries)
	{
		ENTRY_ATTRIBUTES attributes;
		attributes.nSeconds = entry.seconds;
		attributes.nNanoseconds = entry.nanoseconds;
		attributes.nMode = entry.mode;
		writer.Add(attributes, field);
		tree.append(reinterpret_cast<const char*>(field), sizeof field);
	}
	BYTE footer[TREE_FOOTER_SIZE];
	writer.Finish(footer);
	return tree.append(reinterpret_cast<const char*>(footer), sizeof footer);
}

std::string StatedPackage(
	std::string stub, const std::string& payload, const std::string& record, const std::string& tree)
{
	return StatedStub(std::move(stub), payload.size(), record.size(), tree.size()) + payload + record + tree;
}

std::string StatedStub(
	std::string stub, std::uint64_t payloadLength, std::uint64_t recordLength, std::uint64_t treeLength)
{
	const std::size_t at = stub.find(std::string(PAYLOAD_OFFSET_TAG, sizeof(PAYLOAD_STATEMENT_RECORD::szTag)));
	PAYLOAD_STUB_RECORD stated{};
	// No payload at all leaves the bare stub, as create does.
	if (payloadLength > 0 && at != std::string::npos && at + sizeof stated <= stub.size())
	{
		std::memcpy(&stated, &stub[at], sizeof stated);
		EncodePayloadStatement(stated.statement, payloadLength, recordLength);
		EncodeTreeStatement(stated.tree, treeLength);
		std::memcpy(&stub[at], &stated, sizeof stated);
	}
	return stub;
}

bool Utf8ToUtf16(const std::string& utf8, std::u16string& units)
{
	// Never more units than bytes.
	std::vector<std::uint16_t> buffer(utf8.size());
	std::size_t count = 0;
	// The :: is needed: inside this namespace the plain name finds this function and hides the
	// platform's.
	if (!::Utf8ToUtf16(utf8.data(), utf8.size(), buffer.data(), &count, false))
	{
		units.clear();
		return false;
	}
	units.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
	return true;
}

}  // namespace payload
