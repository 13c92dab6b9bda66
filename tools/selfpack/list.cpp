// list: a package's entries as a table, or with what the package says of itself as JSON.
#include "tools/selfpack/commands.h"

#include "tools/selfpack/json_output.h"
#include "tools/selfpack/package.h"
#include "tools/selfpack/text.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace selfpack {

namespace {

struct Entry
{
	std::string name;
	DWORD size;
};

// Names and sizes only: a content is passed over by moving the file's position, so that a
// listing costs the same whatever the payload's size; a content that the data does not hold
// whole is damage all the same.
class EntryLister : public CEntrySink
{
public:
	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		entries.push_back({ToStdString(name), size});
		return ar.PassOver(size);
	}

	std::vector<Entry> entries;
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

nlohmann::ordered_json TrailerJson(const Package& package, PAYLOAD_END end)
{
	if (end != PAYLOAD_TERMINATED && !package.Stated())
		return nullptr;
	Trailer trailer = package.TrailerBehindPayload();
	static const char* const kKinds[] = {"nothing", "certificate table", "other bytes"};
	nlohmann::ordered_json json;
	json["kind"] = kKinds[trailer.kind];
	if (trailer.kind != Trailer::Nothing)
		json["size"] = trailer.size;
	return json;
}

nlohmann::ordered_json CertificateTableJson(const Package& package)
{
	const std::optional<CertificateTable>& table = package.NamedCertificateTable();
	if (!table)
		return nullptr;
	nlohmann::ordered_json json;
	json["offset"] = table->offset;
	json["size"] = table->size;
	return json;
}

// The record's algorithm, whether there is one, and whether the payload matches it: false too
// when the record itself cannot be trusted, null without one.
nlohmann::ordered_json IntegrityJson(Package& package)
{
	const INTEGRITY_STATE state = package.Integrity().State();
	nlohmann::ordered_json json;
	json["algorithm"] = nullptr;
	if (state == INTEGRITY_PRESENT)
		json["algorithm"] = INTEGRITY_ALGORITHM_NAME;
	// A package that states no record holds none, even when it is damaged by a cut.
	json["present"] = package.Stated() ? package.StatedRecordLength() != 0 : state != INTEGRITY_ABSENT;
	json["matches"] = nullptr;
	if (json["present"])
		json["matches"] = package.Integrity().PayloadMatches();
	if (state == INTEGRITY_MALFORMED)
		json["damage"] = package.Integrity().Damage();
	return json;
}

void PrintJson(const std::string& path, Package& package, const std::vector<Entry>& entries, PAYLOAD_END end)
{
	nlohmann::ordered_json list = nlohmann::ordered_json::array();
	std::uint64_t total = 0;
	CEntryDigests* digests = package.Integrity().EntryDigests();
	for (std::size_t index = 0; index < entries.size(); ++index)
	{
		const Entry& entry = entries[index];
		total += entry.size;
		nlohmann::ordered_json item;
		// A name that is not UTF-8 cannot be a JSON string as it stands: it comes escaped, with
		// its bytes beside it.
		item["name"] = Utf8Escaped(entry.name);
		if (!IsUtf8(entry.name))
			item["name_hex"] = HexOf(entry.name);
		item["size"] = entry.size;
		const BYTE* digest = digests != nullptr ? digests->Stored(static_cast<DWORD>(index)) : nullptr;
		if (digest != nullptr)
			item["digest"] = HexOf(std::string(reinterpret_cast<const char*>(digest), DIGEST_SIZE));
		else
			item["digest"] = nullptr;
		list.push_back(std::move(item));
	}
	nlohmann::ordered_json document;
	document["package"] = Utf8Escaped(path);
	const std::optional<Target>& target = package.StubTarget();
	if (target)
		document["target"] = *target == Target::Windows ? "windows" : "linux";
	else
		document["target"] = nullptr;
	document["payload_offset"] = package.PayloadOffset();
	document["stated"] = package.Stated();
	document["entries"] = std::move(list);
	document["count"] = entries.size();
	document["total_size"] = total;
	document["end"] = EndName(end);
	document["after_terminator"] = TrailerJson(package, end);
	document["certificate_table"] = CertificateTableJson(package);
	document["integrity"] = IntegrityJson(package);
	Print(stdout, "%s\n", FormatJson(document).c_str());
}

void PrintTable(const std::vector<Entry>& entries)
{
	std::uint64_t total = 0;
	for (const Entry& entry : entries)
	{
		total += entry.size;
		Print(stdout, "%10u  %s\n", static_cast<unsigned>(entry.size), DisplayName(entry.name).c_str());
	}
	std::printf(
		"%s, %s\n", CountOf(entries.size(), "entry", "entries").c_str(), CountOf(total, "byte", "bytes").c_str());
}

}  // namespace

int List(const std::string& path, bool json)
{
	Package package(path);
	PackageLog log(package.Name());
	EntryLister lister;
	PAYLOAD_END end = package.Read(lister, log, nullptr);
	// A package cut behind its last entry shows by its statement and its record, which are
	// read without the contents: the listing then says so, as check does. The JSON tells
	// whether the payload matches its record, and fails as check does when it does not.
	if (json)
	{
		PrintJson(path, package, lister.entries, end);
		package.ReportIntegrity(log);
	}
	else
	{
		if (package.Integrity().State() == INTEGRITY_MALFORMED)
			log.Report(nullptr, PACKAGE_DAMAGED, package.Integrity().Damage());
		PrintTable(lister.entries);
	}
	return log.HasProblems() ? kExitFailed : kExitOk;
}

}  // namespace selfpack
