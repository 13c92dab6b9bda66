// list, check and extract: a package's payload read by the stub's own entry loop, over the
// package file positioned at its payload offset, with sinks of the tool's own.
#include "tools/selfpack/commands.h"

#include "archive/archive.h"
#include "stub/entry_loop.h"
#include "stub/folder.h"
#include "stub/name_rule.h"
#include "tools/selfpack/package_file.h"
#include "tools/selfpack/progress.h"
#include "tools/selfpack/text.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace selfpack {

namespace {

// Problems as the stub reports them, behind the tool's name and the package's path.
class PackageLog : public CProblemLog
{
public:
	explicit PackageLog(const std::string& package) : prefix_("selfpack: " + package + ": ") {}

	// A line that does not count as a problem.
	void Warn(const std::string& line) const { std::fprintf(stderr, "%swarning: %s\n", prefix_.c_str(), line.c_str()); }

protected:
	void WriteLine(const CString& line) override
	{
		std::fprintf(stderr, "%s%s", prefix_.c_str(), static_cast<LPCSTR>(line));
	}

private:
	std::string prefix_;
};

const std::uint64_t kCertificateAlignment = 8;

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
	explicit Package(const std::string& path) : path_(path)
	{
		OpenForReading(file_, path);
		payloadOffset_ = ReadPayloadOffset(file_, path);
		payloadSize_ = file_.GetLength() - payloadOffset_;
	}

	// Runs the entry loop over the whole payload.
	PAYLOAD_END Read(CEntrySink& sink, CProblemLog& log)
	{
		file_.Seek(payloadOffset_, CFile::begin);
		CArchive ar(&file_, CArchive::load, ARCHIVE_BUFFER_SIZE);
		PAYLOAD_END end = ReadEntries(ar, sink, log);
		if (end == PAYLOAD_INTERRUPTED)
			throw Interrupted();
		ar.Close();
		payloadEnd_ = file_.GetPosition();
		certificateTable_ = FindCertificateTable(file_);
		return end;
	}

	// What lies behind the terminator, after Read has found one.
	Trailer TrailerBehindTerminator() const
	{
		const std::uint64_t length = payloadOffset_ + payloadSize_;
		if (payloadEnd_ == length)
			return {Trailer::Nothing, 0};
		// Signing pads the file to a multiple of 8 bytes before it appends the table.
		const CertificateTable* table = certificateTable_ ? &*certificateTable_ : nullptr;
		if (table != nullptr && table->offset >= payloadEnd_ && table->offset - payloadEnd_ < kCertificateAlignment &&
			table->offset + table->size == length)
			return {Trailer::CertificateTable, table->size};
		return {Trailer::OtherBytes, length - payloadEnd_};
	}

	const std::optional<CertificateTable>& NamedCertificateTable() const { return certificateTable_; }

	// The name the stub would have as its own, which no entry may take.
	std::string FileName() const { return fs::path(path_).filename().string(); }
	std::uint32_t PayloadOffset() const { return payloadOffset_; }
	std::uint64_t PayloadSize() const { return payloadSize_; }

private:
	std::string path_;
	CFile file_;
	std::uint32_t payloadOffset_ = 0;
	std::uint64_t payloadSize_ = 0;
	std::uint64_t payloadEnd_ = 0;  // behind the last byte the entry loop consumed
	std::optional<CertificateTable> certificateTable_;
};

struct Entry
{
	std::string name;
	DWORD size;
};

class EntryLister : public CEntrySink
{
public:
	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		entries.push_back({ToStdString(name), size});
		return TransferContent(ar, size, nullptr);
	}

	std::vector<Entry> entries;
};

// What the stub would meet, without writing: refused names are problems; entries that
// reach the same file are warnings, since the stub writes both and the later one wins.
class EntryChecker : public CEntrySink
{
public:
	EntryChecker(std::string ownName, PackageLog& log) : ownName_(std::move(ownName)), log_(log) {}

	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		++entries;
		bytes += size;
		LPCSTR refusal = CheckEntryName(name, name.GetLength(), ownName_.c_str());
		if (refusal != nullptr)
			log_.Report(&name, "would be skipped", refusal);
		else
			NoteName(ToStdString(name));
		return TransferContent(ar, size, nullptr);
	}

	unsigned entries = 0;
	std::uint64_t bytes = 0;

private:
	void NoteName(const std::string& name)
	{
		auto [it, fresh] = firstNames_.emplace(CaseKey(name), name);
		if (fresh)
			return;
		CString quoted = QuoteName(CString(name.data(), static_cast<int>(name.size())));
		if (it->second == name)
			log_.Warn(ToStdString(quoted) + ": occurs more than once; the last entry's content wins");
		else
			log_.Warn(ToStdString(quoted) + ": the same file on Windows as the earlier entry " +
				ToStdString(QuoteName(CString(it->second.data(), static_cast<int>(it->second.size())))) +
				"; the later entry's content wins");
	}

	std::string ownName_;
	PackageLog& log_;
	std::map<std::string, std::string> firstNames_;  // case key -> the first name with it
};

// Writes as the stub does, and shows progress on a terminal.
class ProgressWriter : public CEntrySink
{
public:
	ProgressWriter(CEntrySink& writer, Progress& progress) : writer_(writer), progress_(progress) {}

	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		BOOL complete = writer_.TakeEntry(name, size, ar);
		bytes_ += size;
		progress_.Update(++files_, bytes_);
		return complete;
	}

private:
	CEntrySink& writer_;
	Progress& progress_;
	unsigned files_ = 0;
	std::uint64_t bytes_ = 0;
};

const char* EndName(PAYLOAD_END end)
{
	switch (end)
	{
	case PAYLOAD_TERMINATED: return "terminator";
	case PAYLOAD_ENDED: return "end of file";
	case PAYLOAD_DAMAGED: return "damaged";
	case PAYLOAD_READ_FAILED: return "read failed";
	case PAYLOAD_NO_MEMORY: return "out of memory";
	case PAYLOAD_INTERRUPTED: return "interrupted";
	}
	return "unknown";
}

std::string CountOf(std::uint64_t n, const char* one, const char* many)
{
	return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string TrailerJson(const Package& package, PAYLOAD_END end)
{
	if (end != PAYLOAD_TERMINATED)
		return "null";
	Trailer trailer = package.TrailerBehindTerminator();
	static const char* const kKinds[] = {"nothing", "certificate table", "other bytes"};
	std::string json = std::string("{\"kind\": \"") + kKinds[trailer.kind] + "\"";
	if (trailer.kind != Trailer::Nothing)
		json += ", \"size\": " + std::to_string(trailer.size);
	return json + "}";
}

std::string CertificateTableJson(const Package& package)
{
	const std::optional<CertificateTable>& table = package.NamedCertificateTable();
	if (!table)
		return "null";
	return "{\"offset\": " + std::to_string(table->offset) + ", \"size\": " + std::to_string(table->size) + "}";
}

void PrintJson(const std::string& path, const Package& package, const std::vector<Entry>& entries, PAYLOAD_END end)
{
	std::uint64_t total = 0;
	std::printf("{\n  \"package\": %s,\n  \"payload_offset\": %u,\n  \"entries\": [", JsonString(path).c_str(),
		package.PayloadOffset());
	for (std::size_t i = 0; i < entries.size(); ++i)
	{
		const Entry& entry = entries[i];
		total += entry.size;
		// A name that is not UTF-8 cannot be a JSON string; its bytes are given instead.
		std::string name =
			IsUtf8(entry.name) ? "\"name\": " + JsonString(entry.name) : "\"name_hex\": \"" + HexOf(entry.name) + "\"";
		std::printf("%s\n    {%s, \"size\": %u}", i == 0 ? "" : ",", name.c_str(), static_cast<unsigned>(entry.size));
	}
	std::printf("%s],\n  \"count\": %zu,\n  \"total_size\": %llu,\n  \"end\": \"%s\",\n"
				"  \"after_terminator\": %s,\n  \"certificate_table\": %s\n}\n",
		entries.empty() ? "" : "\n  ", entries.size(), static_cast<unsigned long long>(total), EndName(end),
		TrailerJson(package, end).c_str(), CertificateTableJson(package).c_str());
}

void PrintTable(const std::vector<Entry>& entries)
{
	std::uint64_t total = 0;
	for (const Entry& entry : entries)
	{
		total += entry.size;
		std::printf("%10u  %s\n", static_cast<unsigned>(entry.size), DisplayName(entry.name).c_str());
	}
	std::printf(
		"%s, %s\n", CountOf(entries.size(), "entry", "entries").c_str(), CountOf(total, "byte", "bytes").c_str());
}

}  // namespace

int List(const std::string& path, bool json)
{
	Package package(path);
	PackageLog log(path);
	EntryLister lister;
	PAYLOAD_END end = package.Read(lister, log);
	if (json)
		PrintJson(path, package, lister.entries, end);
	else
		PrintTable(lister.entries);
	return log.HasProblems() ? kExitFailed : kExitOk;
}

int Check(const std::string& path)
{
	Package package(path);
	PackageLog log(path);
	EntryChecker checker(package.FileName(), log);
	PAYLOAD_END end = package.Read(checker, log);
	std::string trailer;
	if (end == PAYLOAD_TERMINATED)
	{
		Trailer behind = package.TrailerBehindTerminator();
		if (behind.kind == Trailer::CertificateTable)
			trailer = ", then a certificate table of " + CountOf(behind.size, "byte", "bytes");
		else if (behind.kind == Trailer::OtherBytes)
			trailer = ", then " + CountOf(behind.size, "other byte", "other bytes");
	}
	else if (package.NamedCertificateTable())
		log.Report(nullptr, "the payload has no terminator, yet the PE header names a certificate table",
			"running the package reads the table as entries");
	std::printf("%s: %s, %s%s: %s\n", path.c_str(), CountOf(checker.entries, "entry", "entries").c_str(),
		CountOf(checker.bytes, "byte", "bytes").c_str(), trailer.c_str(),
		log.HasProblems() ? CountOf(log.GetProblemCount(), "problem", "problems").c_str() : "OK");
	return log.HasProblems() ? kExitFailed : kExitOk;
}

int Extract(const std::string& path, const std::string& directory)
{
	Package package(path);
	std::string prefix;
	if (!directory.empty())
	{
		std::error_code ignored;
		if (!fs::is_directory(directory, ignored))
			throw Error(directory + ": not a directory");
		prefix = directory.back() == '/' ? directory : directory + "/";
	}
	CFolder folder;
	int error = folder.Open(prefix.c_str());
	if (error != 0)
		throw Error((directory.empty() ? "." : directory) +
			": cannot open the folder: " + static_cast<LPCSTR>(AfxGetSystemErrorText(error)));
	PackageLog log(path);
	CFolderWriter writer(folder.GetHandle(), package.FileName().c_str(), log);
	Progress progress("extracted", package.PayloadSize());
	ProgressWriter sink(writer, progress);
	package.Read(sink, log);
	return log.HasProblems() ? kExitFailed : kExitOk;
}

}  // namespace selfpack
