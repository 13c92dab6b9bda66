#include "package_integrity.h"

#include <algorithm>
#include <cstring>

namespace selfpack {

namespace {

const UINT kReadChunk = 1024 * 1024;

}  // namespace

PackageIntegrity::PackageIntegrity(
	CFile& file, std::uint32_t payloadOffset, const std::optional<CertificateTable>& table)
	: payloadOffset_(payloadOffset)
{
	const INTEGRITY_END end =
		IntegrityRecordEnd(file.GetLength(), payloadOffset, table.has_value(), table ? table->offset : 0);
	state_ = ReadIntegrityRecord(file, payloadOffset, end, record_, &damage_);
	if (state_ != INTEGRITY_PRESENT)
		return;
	// The record's own digest matched, so its count is the producer's, and the file holds
	// every digest it counts.
	digests_.resize(static_cast<std::size_t>(record_.nEntries) * DIGEST_SIZE);
	for (std::size_t at = 0; at < digests_.size(); at += kReadChunk)
	{
		const UINT count = static_cast<UINT>(std::min<std::size_t>(kReadChunk, digests_.size() - at));
		if (!ReadFileAt(file, record_.nOffset + DIGEST_SIZE + at, digests_.data() + at, count))
		{
			state_ = INTEGRITY_MALFORMED;  // the file shrank since the record was checked
			damage_ = "its integrity record is cut off";
			return;
		}
	}
	entryDigests_.emplace(digests_.data(), record_.nEntries);
}

bool PackageIntegrity::PayloadMatches(CFile& file) const
{
	CDigest digest;
	std::vector<BYTE> chunk(kReadChunk);
	file.Seek(payloadOffset_, CFile::begin);
	for (ULONGLONG left = record_.nOffset - payloadOffset_; left > 0;)
	{
		UINT n = file.Read(chunk.data(), static_cast<UINT>(std::min<ULONGLONG>(left, kReadChunk)));
		if (n == 0)
			return false;
		digest.Update(chunk.data(), n);
		left -= n;
	}
	BYTE payloadDigest[DIGEST_SIZE];
	digest.Finish(payloadDigest);
	return std::memcmp(payloadDigest, record_.abPayloadDigest, DIGEST_SIZE) == 0;
}

}  // namespace selfpack
