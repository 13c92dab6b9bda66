#include "package_integrity.h"

#include <algorithm>
#include <vector>

namespace selfpack {

PackageIntegrity::PackageIntegrity(
	SysFile file, const PayloadPlace& place, const std::optional<CertificateTable>& table)
	: file_(file), payloadOffset_(place.offset), digestedTo_(place.offset)
{
	const std::uint64_t here = file_.GetPosition();
	const INTEGRITY_END end = IntegrityRecordEnd(
		file_.GetLength(), payloadOffset_, table.has_value(), table ? table->offset : 0, table ? table->size : 0);
	state_ = ReadIntegrityRecord(file_, payloadOffset_, place.statement, end, record_, &damage_);
	file_.Seek(static_cast<LONGLONG>(here), CFile::begin);
	if (state_ == INTEGRITY_PRESENT)
	{
		entryDigests_.emplace(file_, record_);
		digest_.Reset(record_.nOffset - payloadOffset_);
	}
}

void PackageIntegrity::Digest(std::uint64_t position, const BYTE* data, std::size_t count)
{
	if (state_ != INTEGRITY_PRESENT || payloadMatches_ || position > digestedTo_ || count <= digestedTo_ - position)
		return;
	const std::size_t skip = static_cast<std::size_t>(digestedTo_ - position);
	const std::size_t n =
		static_cast<std::size_t>(std::min<std::uint64_t>(count - skip, record_.nOffset - digestedTo_));
	digest_.Update(data + skip, n);
	digestedTo_ += n;
}

bool PackageIntegrity::PayloadMatches()
{
	if (state_ != INTEGRITY_PRESENT)
		return false;
	if (payloadMatches_)
		return *payloadMatches_;
	if (digestedTo_ < record_.nOffset)
	{
		const std::uint64_t here = file_.GetPosition();
		std::vector<BYTE> chunk(kChunkSize);
		file_.Seek(static_cast<LONGLONG>(digestedTo_), CFile::begin);
		while (digestedTo_ < record_.nOffset)
		{
			const UINT n = file_.Read(
				chunk.data(), static_cast<UINT>(std::min<ULONGLONG>(record_.nOffset - digestedTo_, kChunkSize)));
			if (n == 0)
				break;
			Digest(digestedTo_, chunk.data(), n);
		}
		file_.Seek(static_cast<LONGLONG>(here), CFile::begin);
	}
	payloadMatches_ = digest_.Matches(record_.abPayloadDigest) != FALSE;
	return *payloadMatches_;
}

}  // namespace selfpack
