#include "package_integrity.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace selfpack {

UINT PackageIntegrity::FirstReadFile::Read(void* buffer, UINT count)
{
	const std::uint64_t block = position_ / kChunkSize;
	if (count == 0 || (loadedBlock_ != block && !Load(block)))
		return 0;
	const std::uint64_t into = position_ - block * kChunkSize;
	if (into >= loaded_.size())
		return 0;
	const UINT n = static_cast<UINT>(std::min<std::uint64_t>(count, loaded_.size() - into));
	std::memcpy(buffer, loaded_.data() + into, n);
	position_ += n;
	return n;
}

bool PackageIntegrity::FirstReadFile::Load(std::uint64_t block)
{
	loadedBlock_.reset();
	loaded_.resize(kChunkSize);
	// Read where the file's own position is not moved, as the entries' reader shares it.
	const ULONGLONG here = CFile::GetPosition();
	CFile::Seek(static_cast<LONGLONG>(block * kChunkSize), CFile::begin);
	std::size_t held = 0;
	for (UINT n = 1; n > 0 && held < loaded_.size(); held += n)
		n = CFile::Read(loaded_.data() + held, static_cast<UINT>(loaded_.size() - held));
	CFile::Seek(static_cast<LONGLONG>(here), CFile::begin);
	loaded_.resize(held);
	CDigest digest;
	digest.Update(loaded_.data(), loaded_.size());
	std::array<BYTE, DIGEST_SIZE> now;
	digest.Finish(now.data());
	const auto [first, fresh] = digests_.emplace(block, now);
	if (!fresh && first->second != now)
		return false;
	loadedBlock_ = block;
	return true;
}

ULONGLONG PackageIntegrity::FirstReadFile::Seek(LONGLONG offset, UINT from)
{
	const LONGLONG base = from == CFile::begin ? 0
		: from == CFile::current               ? static_cast<LONGLONG>(position_)
											   : static_cast<LONGLONG>(GetLength());
	// The system refuses a position before the start, and moves nothing: its failure is raised.
	if (base + offset < 0)
		CFile::Seek(base + offset, CFile::begin);
	position_ = static_cast<std::uint64_t>(base + offset);
	return position_;
}

PackageIntegrity::PackageIntegrity(SysFile file, const PayloadPlace& place)
	: file_(file), recordFile_(file), treeFile_(file), place_(place), state_(INTEGRITY_ABSENT),
	  digestedTo_(place.offset),
	  digestEnd_(place.offset + std::min<std::uint64_t>(place.statement.nPayloadLength, ~0ULL - place.offset))
{
	digest_.Reset(place.statement.nPayloadLength);
	entryDigests_.emplace(recordFile_, record_);
	attributes_.emplace(treeFile_, nullptr);
}

void PackageIntegrity::ReadRecord(const std::optional<CertificateTable>& table)
{
	const DWORD passed = entryDigests_->Passed();
	entryDigests_.reset();
	const INTEGRITY_END end = IntegrityRecordEnd(
		file_.GetLength(), place_.offset, table.has_value(), table ? table->offset : 0, table ? table->size : 0);
	state_ = ReadIntegrityRecord(recordFile_, place_.offset, place_.statement, end, record_, &damage_);
	if (state_ != INTEGRITY_MALFORMED)
		treeState_ = ReadStatedTreePart(treeFile_, place_.offset, place_.statement,
			state_ == INTEGRITY_PRESENT ? record_.abRecordDigest : nullptr, tree_, &damage_);
	attributes_.emplace(treeFile_, treeState_ == INTEGRITY_PRESENT ? &tree_ : nullptr);
	digestEnd_ = place_.offset;
	if (state_ != INTEGRITY_PRESENT)
		return;
	entryDigests_.emplace(recordFile_, record_, passed);
	// A record that the statement places is where the payload digest begun ends.
	if (digestedTo_ == place_.offset)
		digest_.Reset(record_.nOffset - place_.offset);
	digestEnd_ = record_.nOffset;
}

void PackageIntegrity::Digest(std::uint64_t position, const BYTE* data, std::size_t count)
{
	if (payloadMatches_ || digestedTo_ >= digestEnd_ || position > digestedTo_ || count <= digestedTo_ - position)
		return;
	const std::size_t skip = static_cast<std::size_t>(digestedTo_ - position);
	const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count - skip, digestEnd_ - digestedTo_));
	digest_.Update(data + skip, n);
	digestedTo_ += n;
}

bool PackageIntegrity::PayloadMatches()
{
	if (state_ != INTEGRITY_PRESENT)
		return false;
	if (payloadMatches_)
		return *payloadMatches_;
	if (digestedTo_ < digestEnd_)
	{
		const std::uint64_t here = file_.GetPosition();
		std::vector<BYTE> chunk(kChunkSize);
		file_.Seek(static_cast<LONGLONG>(digestedTo_), CFile::begin);
		while (digestedTo_ < digestEnd_)
		{
			const UINT n =
				file_.Read(chunk.data(), static_cast<UINT>(std::min<ULONGLONG>(digestEnd_ - digestedTo_, kChunkSize)));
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
