// extract: a package's entries written as its stub writes them, without running it.
#include "tools/selfpack/commands.h"

#include "stub/folder.h"
#include "stub/name_rule.h"
#include "tools/selfpack/package.h"
#include "tools/selfpack/progress.h"
#include "tools/selfpack/text.h"

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace selfpack {

namespace {

// Writes as the stub does, but only the entries asked for (all when none are), keeps
// existing files when asked to, and counts the files for the progress line.
class ExtractWriter : public CEntrySink
{
public:
	ExtractWriter(const ExtractOptions& options, const std::string& prefix, CEntrySink& writer, PackageLog& log)
		: options_(options), prefix_(prefix), writer_(writer), log_(log)
	{
		for (const std::string& name : options.names)
			wanted_[name] = false;
	}

	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		std::string plain = ToStdString(name);
		if (!wanted_.empty())
		{
			auto it = wanted_.find(plain);
			if (it == wanted_.end())
				return PassOver(size, ar);
			it->second = true;
		}
		std::error_code error;
		if (options_.keepOldFiles && fs::exists(fs::symlink_status(PathOf(prefix_ + plain), error)))
		{
			log_.Note(ToStdString(QuoteName(name)) + ": exists already; kept");
			return PassOver(size, ar);
		}
		BOOL complete = writer_.TakeEntry(name, size, ar);
		++files;
		return complete;
	}

	// Reports every name asked for that the package did not hold.
	void ReportMissing()
	{
		for (const auto& [name, met] : wanted_)
			if (!met)
			{
				CString quoted(name.data(), static_cast<int>(name.size()));
				log_.Report(&quoted, "not in the package");
			}
	}

	unsigned files = 0;

private:
	// The entry loop keeps the writer's digests in step.
	BOOL PassOver(DWORD size, CArchive& ar) { return TransferContent(ar, size, nullptr, content_); }

	const ExtractOptions& options_;
	std::string prefix_;
	CEntrySink& writer_;
	PackageLog& log_;
	std::map<std::string, bool> wanted_;  // name -> met
	CContentBuffer content_;
};

}  // namespace

int Extract(const ExtractOptions& options)
{
	Package package(options.package);
	std::string prefix;
	if (!options.directory.empty())
		prefix = options.directory.back() == '/' ? options.directory : options.directory + "/";
	CFolder folder;
	int error = folder.Open(prefix.c_str());
	if (error != 0)
		throw Error((options.directory.empty() ? "." : options.directory) +
			": cannot open the folder: " + static_cast<LPCSTR>(AfxGetSystemErrorText(error)));
	PackageLog log(options.package);
	// The payload digest decides, before anything is written. Of a damaged payload, each entry
	// is checked against its own digest as it is written, and left out when it does not match.
	CEntryDigests* digests = package.Integrity().PayloadMatches() ? nullptr : package.Integrity().EntryDigests();
	CFolderWriter writer(folder.GetHandle(), package.FileName().c_str(), log, digests);
	ExtractWriter sink(options, prefix, writer, log);
	Progress progress("extracted", 0, package.PayloadBytesToRead());
	package.Watch([&](std::uint64_t bytes) { progress.Update(sink.files, bytes); });
	package.Read(sink, log, digests);
	sink.ReportMissing();
	package.ReportIntegrity(log);
	return log.HasProblems() ? kExitFailed : kExitOk;
}

}  // namespace selfpack
