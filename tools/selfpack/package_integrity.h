// A package's integrity record (archive/integrity.h) as list, check and extract verify it:
// found as the stub finds it, before the certificate table that the PE header names or at
// the end of the file.
#pragma once

#include "archive/integrity.h"
#include "tools/selfpack/package_file.h"

#include <optional>
#include <vector>

namespace selfpack {

class PackageIntegrity
{
public:
	// Reads the record, if any, and its entries' digests; raises the file's failures.
	PackageIntegrity(CFile& file, std::uint32_t payloadOffset, const std::optional<CertificateTable>& table);
	PackageIntegrity(const PackageIntegrity&) = delete;
	PackageIntegrity& operator=(const PackageIntegrity&) = delete;

	INTEGRITY_STATE State() const { return state_; }
	// Why the record cannot be trusted, for INTEGRITY_MALFORMED.
	LPCSTR Damage() const { return damage_; }
	// Valid for INTEGRITY_PRESENT.
	const INTEGRITY_RECORD& Record() const { return record_; }
	// The entries' digests for a sink to match, or null without a whole record.
	CEntryDigests* EntryDigests() { return state_ == INTEGRITY_PRESENT ? &*entryDigests_ : nullptr; }

	// Whether the payload matches the record's payload digest; reads it all.
	bool PayloadMatches(CFile& file) const;

private:
	std::uint32_t payloadOffset_;
	INTEGRITY_STATE state_;
	LPCSTR damage_ = nullptr;
	INTEGRITY_RECORD record_{};
	std::vector<BYTE> digests_;
	std::optional<CEntryDigests> entryDigests_;
};

}  // namespace selfpack
