// A package's integrity record (archive/integrity.h) as list, check and extract verify it:
// found as the stub finds it, where the package states it or, in a package that states
// nothing, before the certificate table that the PE header names or at the end of the file;
// and its tree part (archive/tree.h), where the package states one.
#pragma once

#include "archive/integrity.h"
#include "archive/tree.h"
#include "tools/selfpack/package_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace selfpack {

class PackageIntegrity
{
public:
	// The integrity of the package open as file, whose record and the tree part it states
	// are read by ReadRecord: at once of a package's file, once the stream has passed them of a
	// package read as it comes. Until then Digest takes the payload that the package states.
	// The record's reads, and the tree part's, go through files of their own over the same
	// handle, which leave the position as they found it, so that they may come between the
	// reads of the entries. Each is read once: the entries' digests and attributes are those
	// of the bytes whose own digest was checked, whatever the file holds by then.
	PackageIntegrity(SysFile file, const PayloadPlace& place);
	PackageIntegrity(const PackageIntegrity&) = delete;
	PackageIntegrity& operator=(const PackageIntegrity&) = delete;

	// Reads the record, if any, and the tree part; raises the file's failures.
	void ReadRecord(const std::optional<CertificateTable>& table);

	// The record's state.
	INTEGRITY_STATE State() const { return state_; }
	// The tree part's: INTEGRITY_ABSENT where the package states none, and where its record
	// cannot be trusted, which leaves the part nothing to be checked with.
	INTEGRITY_STATE TreeState() const { return treeState_; }
	// Whether the package is damaged by what its record or its tree part is, before its
	// payload is matched: either cannot be trusted, or the file is shorter than stated.
	bool Malformed() const { return state_ == INTEGRITY_MALFORMED || treeState_ == INTEGRITY_MALFORMED; }
	// Why, for Malformed.
	LPCSTR Damage() const { return damage_; }
	// The tree part, or null without a whole one.
	const TREE_PART* Tree() const { return treeState_ == INTEGRITY_PRESENT ? &tree_ : nullptr; }
	// The entries' modes and times, as the tree part holds them; none without a whole part.
	CEntryAttributes& Attributes() { return *attributes_; }
	// Valid for INTEGRITY_PRESENT.
	const INTEGRITY_RECORD& Record() const { return record_; }
	// The entries' digests for a sink to match, or null without a whole record; before the
	// record is read, digests of none, which count the entries passed for the record's.
	CEntryDigests* EntryDigests() { return entryDigests_ ? &*entryDigests_ : nullptr; }

	// Passes the payload digest count bytes that a reader of the package read at position:
	// those that continue it, so that every payload byte is digested once, in order, whoever
	// read it, and a reader of the entries spares PayloadMatches a read of its own.
	void Digest(std::uint64_t position, const BYTE* data, std::size_t count);
	// Whether there is a whole record and the payload matches its payload digest, which
	// decides whether the package is damaged; at the first call, reads what Digest has not
	// been given of the payload.
	bool PayloadMatches();
	// Whether the package is damaged, by the one rule of every judge: Malformed, or the payload
	// does not match its record.
	bool Damaged() { return Malformed() || (state_ == INTEGRITY_PRESENT && !PayloadMatches()); }

private:
	// A file read a block at a time, each block's digest kept from its first read: a block
	// read again is given only as it was read first; one that changed reads as the file's end.
	// The record of any length takes little memory so: a digest for each kChunkSize bytes.
	class FirstReadFile : public CFile
	{
	public:
		explicit FirstReadFile(SysFile file) : CFile(file) {}
		UINT Read(void* buffer, UINT count) override;
		ULONGLONG Seek(LONGLONG offset, UINT from) override;
		ULONGLONG GetPosition() const override { return position_; }

	private:
		bool Load(std::uint64_t block);

		std::map<std::uint64_t, std::array<BYTE, DIGEST_SIZE>> digests_;  // by block
		std::vector<BYTE> loaded_;                                        // the block last read
		std::optional<std::uint64_t> loadedBlock_;
		std::uint64_t position_ = 0;
	};

	CFile file_;
	FirstReadFile recordFile_;
	FirstReadFile treeFile_;  // apart from the record's, so that their windows do not take turns
	PayloadPlace place_;
	INTEGRITY_STATE state_;
	LPCSTR damage_ = nullptr;
	INTEGRITY_RECORD record_{};
	std::optional<CEntryDigests> entryDigests_;
	INTEGRITY_STATE treeState_ = INTEGRITY_ABSENT;
	TREE_PART tree_{};
	std::optional<CEntryAttributes> attributes_;
	CPayloadDigest digest_;
	std::uint64_t digestedTo_;  // behind the last payload byte digested
	std::uint64_t digestEnd_;   // behind the last payload byte to digest
	std::optional<bool> payloadMatches_;
};

}  // namespace selfpack
