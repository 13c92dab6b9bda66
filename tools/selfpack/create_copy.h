// create's copy: the package's bytes written in order, the stub's with its payload offset
// record replaced, then each input's entry, read from the file that was measured; when asked
// to, the payload and each entry are digested as they pass, for the integrity record.
//
// An input that holds a different number of bytes than measured, or whose size or times moved
// while it was read, raises Error, as a file changed since (tar's "file changed as we read it");
// so does a failure to read it. The output's own failures raise as PackageOutput's do.
#pragma once

#include "archive/file.h"
#include "archive/integrity.h"
#include "archive/payload.h"
#include "tools/selfpack/create_inputs.h"
#include "tools/selfpack/package_output.h"
#include "tools/selfpack/progress.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace selfpack {

class PackageCopier
{
public:
	// digest: whether the integrity record is to be made; folders: where the inputs of trees
	// are opened again.
	PackageCopier(PackageOutput& out, Progress& progress, bool digest, OpenFolders& folders);

	// Copies the whole stub, with its payload offset record, at recordAt, replaced by record.
	void CopyStub(CFile& file, std::uint64_t recordAt, const PAYLOAD_STUB_RECORD& record);
	// Bytes of the payload itself, digested with it.
	void WritePayload(const void* data, std::size_t size);
	// The input's entry: its header, then its content. An input measured beyond the descriptors
	// the system allows was closed, and is opened again (in its folder, which must be the one
	// listed); the file is closed once copied.
	void CopyEntry(Input& input);
	// The record for the payload written so far, which must end with its terminator.
	std::string IntegrityRecord() const;

private:
	void CopyContent(SysFile file, const Input& input);

	PackageOutput& out_;
	Progress& progress_;
	bool digest_;
	OpenFolders& folders_;
	// Not cleared: small files touch only the first pages of it.
	std::unique_ptr<char[]> buffer_;
	std::string header_;  // an entry's fields before its content, reused
	CPayloadDigest payloadDigest_;
	CDigest entryDigest_;
	std::string entryDigests_;
	unsigned files_ = 0;
	std::uint64_t bytes_ = 0;
};

}  // namespace selfpack
