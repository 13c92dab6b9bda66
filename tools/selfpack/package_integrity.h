// A package's integrity record (archive/integrity.h) as list, check and extract verify it:
// found as the stub finds it, where the package states it or, in a package that states
// nothing, before the certificate table that the PE header names or at the end of the file.
#pragma once

#include "archive/integrity.h"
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
	// Reads the record, if any, of the package open as file; raises the file's failures. The
	// record's reads go through a file of their own over the same handle, which leaves the
	// position as it found it, so that they may come between the reads of the entries. The
	// record is read once: the entries' digests are matched against the bytes whose own digest
	// was checked, whatever the file holds by then.
	PackageIntegrity(SysFile file, const PayloadPlace& place, const std::optional<CertificateTable>& table);
	PackageIntegrity(const PackageIntegrity&) = delete;
	PackageIntegrity& operator=(const PackageIntegrity&) = delete;

	INTEGRITY_STATE State() const { return state_; }
	// Why the record cannot be trusted, or the package is cut short, for INTEGRITY_MALFORMED.
	LPCSTR Damage() const { return damage_; }
	// Valid for INTEGRITY_PRESENT.
	const INTEGRITY_RECORD& Record() const { return record_; }
	// The entries' digests for a sink to match, or null without a whole record.
	CEntryDigests* EntryDigests() { return entryDigests_ ? &*entryDigests_ : nullptr; }

	// Passes the payload digest count bytes that a reader of the package read at position:
	// those that continue it, so that every payload byte is digested once, in order, whoever
	// read it, and a reader of the entries spares PayloadMatches a read of its own.
	void Digest(std::uint64_t position, const BYTE* data, std::size_t count);
	// Whether there is a whole record and the payload matches its payload digest, which
	// decides whether the package is damaged; at the first call, reads what Digest has not
	// been given of the payload.
	bool PayloadMatches();
	// Whether the record says the package is damaged: it cannot be trusted (or the file is
	// shorter than the package states), or the payload does not match it.
	bool Damaged() { return state_ == INTEGRITY_MALFORMED || (state_ == INTEGRITY_PRESENT && !PayloadMatches()); }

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
	std::uint32_t payloadOffset_;
	INTEGRITY_STATE state_;
	LPCSTR damage_ = nullptr;
	INTEGRITY_RECORD record_{};
	std::optional<CEntryDigests> entryDigests_;
	CPayloadDigest digest_;
	std::uint64_t digestedTo_;  // behind the last payload byte digested
	std::optional<bool> payloadMatches_;
};

}  // namespace selfpack
