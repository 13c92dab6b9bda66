// A package opened for reading, as list, check and extract see it: its stub's payload offset
// and target, its payload read by the stub's own entry loop into a sink of the command's, its
// integrity record, and what lies behind the terminator. A command is a sink over this.
//
// Opening raises Error naming the path and the system's reason, or why the file is no
// package; reading raises the file's failures as the framework does, and Interrupted.
#pragma once

#include "archive/file.h"
#include "stub/entry_loop.h"
#include "stub/problem_log.h"
#include "tools/selfpack/package_file.h"
#include "tools/selfpack/package_integrity.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace selfpack {

// Problems as the stub reports them, behind the tool's name and the package's path.
class PackageLog : public CProblemLog
{
public:
	explicit PackageLog(const std::string& package) : prefix_("selfpack: " + package + ": ") {}

	// Lines that do not count as problems.
	void Warn(const std::string& line) const { Note("warning: " + line); }
	void Note(const std::string& line) const;

protected:
	void WriteLine(const CString& line) override;

private:
	std::string prefix_;
};

// What follows a payload's terminator: bytes the stub never reads.
struct Trailer
{
	enum Kind
	{
		Nothing,
		CertificateTable,  // a code signature
		OtherBytes
	} kind;
	std::uint64_t size;
};

class Package
{
public:
	explicit Package(const std::string& path);
	Package(const Package&) = delete;
	Package& operator=(const Package&) = delete;

	// Runs the entry loop over the whole payload.
	PAYLOAD_END Read(CEntrySink& sink, CProblemLog& log);

	// What lies behind the terminator and the integrity record that follows it, after Read
	// has found the terminator.
	Trailer TrailerBehindTerminator() const;

	PackageIntegrity& Integrity() { return *integrity_; }
	// Whether the payload matches a whole record; reads it all.
	bool PayloadMatches() { return integrity_->State() == INTEGRITY_PRESENT && integrity_->PayloadMatches(file_); }

	// Reports what the integrity record tells about the payload, after Read: a record that
	// cannot be trusted, a payload that does not match it or ends before the entries it
	// counts. Returns whether the payload matches a whole record.
	bool ReportIntegrity(bool digestPayload, CProblemLog& log);

	const std::optional<CertificateTable>& NamedCertificateTable() const { return certificateTable_; }

	// Calls watch with the count of payload bytes read so far, after every read.
	void Watch(const std::function<void(std::uint64_t)>& watch);

	// The payload's bytes that a read of all of it passes: up to a certificate table that
	// ends the file, which lies behind the terminator.
	std::uint64_t PayloadBytesToRead();

	// The name the stub would have as its own, which no entry may take.
	std::string FileName() const;
	std::uint32_t PayloadOffset() const { return payloadOffset_; }
	const std::optional<Target>& StubTarget() const { return target_; }
	std::uint64_t PayloadSize() const { return payloadSize_; }

private:
	// The package file, telling each read's end position to whoever watches the reading.
	class WatchedFile : public CFile
	{
	public:
		UINT Read(void* buffer, UINT count) override;

		std::function<void(std::uint64_t)> watch;
	};

	std::string path_;
	WatchedFile file_;
	std::uint32_t payloadOffset_ = 0;
	std::uint64_t payloadSize_ = 0;
	std::uint64_t payloadEnd_ = 0;  // behind the last byte the entry loop consumed
	std::optional<CertificateTable> certificateTable_;
	std::optional<Target> target_;
	std::optional<PackageIntegrity> integrity_;
};

}  // namespace selfpack
