/*
 * Finds and parses a package's integrity record on construction, then checks the payload against
 * it on demand. Both steps put the file position back where it was, so callers can go on reading.
 * The payload check needs the state and bounds that the constructor set.
 */
#include "package_integrity.h"

#include <algorithm>
#include <vector>

namespace selfpack {

namespace {

const UINT kReadChunk = 1024 * 1024;

}  // namespace

PackageIntegrity::PackageIntegrity(
	SysFile file, const PayloadPlace& place, const std::optional<CertificateTable>& table)
	: file_(file), payloadOffset_(place.offset)
{
	const std::uint64_t here = file_.GetPosition();
	const INTEGRITY_END end = IntegrityRecordEnd(
		file_.GetLength(), payloadOffset_, table.has_value(), table ? table->offset : 0, table ? table->size : 0);
	state_ = ReadIntegrityRecord(file_, payloadOffset_, place.statement, end, record_, &damage_);
	file_.Seek(static_cast<LONGLONG>(here), CFile::begin);
	// Without a whole record this stays empty, and EntryDigests() then gives null.
	if (state_ == INTEGRITY_PRESENT)
		entryDigests_.emplace(file_, record_);
}

bool PackageIntegrity::PayloadMatches()
{
	if (state_ != INTEGRITY_PRESENT)
		return false;
	if (payloadMatches_)
		return *payloadMatches_;
	const std::uint64_t here = file_.GetPosition();
	CPayloadDigest digest(record_.nOffset - payloadOffset_);
	std::vector<BYTE> chunk(kReadChunk);
	file_.Seek(payloadOffset_, CFile::begin);
	// The payload ends where the record begins. A read of 0 bytes ends the loop, which would
	// otherwise never finish on a file cut short.
	for (ULONGLONG left = record_.nOffset - payloadOffset_; left > 0;)
	{
		UINT n = file_.Read(chunk.data(), static_cast<UINT>(std::min<ULONGLONG>(left, kReadChunk)));
		if (n == 0)
			break;
		digest.Update(chunk.data(), n);
		left -= n;
	}
	file_.Seek(static_cast<LONGLONG>(here), CFile::begin);
	payloadMatches_ = digest.Matches(record_.abPayloadDigest) != FALSE;
	return *payloadMatches_;
}

}  // namespace selfpack
