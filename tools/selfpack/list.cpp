// list: a package's entries as a table, or with what the package says of itself as JSON.
#include "tools/selfpack/commands.h"

#include "tools/selfpack/json_output.h"
#include "tools/selfpack/package.h"
#include "tools/selfpack/text.h"

#include <cstdio>
#include <optional>

namespace selfpack {

namespace {

// Names and sizes only, each written as it comes, so that a listing holds one entry at a
// time: a content is passed over by moving the file's position, so that a listing costs the
// same whatever the payload's size; a content that the data does not hold whole is damage
// all the same. As JSON, each entry comes with the digest its record holds for it.
class EntryLister : public CEntrySink
{
public:
	// deferred, when given, keeps the JSON's entries until the record behind the payload is
	// read, for a package read as it comes.
	EntryLister(JsonDocument* json, PackageIntegrity& integrity, DeferredOutput* deferred)
		: json_(json), integrity_(integrity), deferred_(deferred)
	{
	}

	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		const std::string text = ToStdString(name);
		if (json_ != nullptr && deferred_ != nullptr)
			deferred_->Entry(static_cast<std::uint32_t>(count), text, size, nullptr);
		else if (json_ != nullptr)
			PrintEntry(static_cast<std::uint32_t>(count), text, size);
		else
			Print(stdout, "%10u  %s\n", static_cast<unsigned>(size), DisplayName(text).c_str());
		++count;
		total += size;
		return ar.PassOver(size);
	}

	// Writes the entries deferred kept.
	void Replay()
	{
		deferred_->Replay([](const std::string&) {},
			[this](std::uint32_t index, const std::string& name, std::uint32_t size, const BYTE*) {
				PrintEntry(index, name, size);
			});
	}

	std::uint64_t count = 0;
	std::uint64_t total = 0;

private:
	void PrintEntry(std::uint32_t index, const std::string& name, DWORD size)
	{
		Print(stdout, "%s", json_->Element(EntryJson(index, name, size)).c_str());
	}

	nlohmann::ordered_json EntryJson(std::uint32_t index, const std::string& name, DWORD size)
	{
		nlohmann::ordered_json item;
		// A name that is not UTF-8 cannot be a JSON string as it stands: it comes escaped, with
		// its bytes beside it.
		item["name"] = Utf8Escaped(name);
		if (!IsUtf8(name))
			item["name_hex"] = HexOf(name);
		item["size"] = size;
		CEntryDigests* digests = integrity_.EntryDigests();
		const BYTE* digest = digests != nullptr ? digests->Stored(index) : nullptr;
		if (digest != nullptr)
			item["digest"] = HexOf(std::string(reinterpret_cast<const char*>(digest), DIGEST_SIZE));
		else
			item["digest"] = nullptr;
		return item;
	}

	JsonDocument* json_;
	PackageIntegrity& integrity_;
	DeferredOutput* deferred_;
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
	if (package.Integrity().Malformed())
		json["damage"] = package.Integrity().Damage();
	return json;
}

// The document's members before the entries, which the package's opening tells.
void BeginJson(JsonDocument& json, const std::string& path, const Package& package)
{
	Print(stdout, "%s", json.Member("package", Utf8Escaped(path)).c_str());
	const std::optional<Target>& target = package.StubTarget();
	nlohmann::ordered_json targetName = nullptr;
	if (target)
		targetName = *target == Target::Windows ? "windows" : "linux";
	Print(stdout, "%s", json.Member("target", targetName).c_str());
	Print(stdout, "%s", json.Member("payload_offset", package.PayloadOffset()).c_str());
	Print(stdout, "%s", json.Member("stated", package.Stated()).c_str());
	Print(stdout, "%s", json.BeginArray("entries").c_str());
}

// The members behind the entries, which their reading tells.
void EndJson(JsonDocument& json, Package& package, const EntryLister& lister, PAYLOAD_END end)
{
	std::string out = json.EndArray();
	out += json.Member("count", lister.count);
	out += json.Member("total_size", lister.total);
	out += json.Member("end", EndName(end));
	out += json.Member("after_terminator", TrailerJson(package, end));
	out += json.Member("certificate_table", CertificateTableJson(package));
	out += json.Member("integrity", IntegrityJson(package));
	Print(stdout, "%s", (out + json.End()).c_str());
}

}  // namespace

int List(const std::string& path, bool json)
{
	Package package(path, true);
	PackageLog log(package.Name());
	std::optional<JsonDocument> document;
	std::optional<DeferredOutput> deferred;
	if (json)
	{
		document.emplace();
		BeginJson(*document, path, package);
		if (package.Streamed())
			deferred.emplace();
	}
	EntryLister lister(document ? &*document : nullptr, package.Integrity(), deferred ? &*deferred : nullptr);
	PAYLOAD_END end = package.Read(lister, log, nullptr);
	if (deferred)
		lister.Replay();
	// A package cut behind its last entry shows by its statement and its record, which are
	// read without the contents: the listing then says so, as check does. The JSON tells
	// whether the payload matches its record, and fails as check does when it does not.
	if (json)
	{
		EndJson(*document, package, lister, end);
		package.ReportIntegrity(log);
	}
	else
	{
		if (package.Integrity().Malformed())
			log.Report(nullptr, PACKAGE_DAMAGED, package.Integrity().Damage());
		std::printf("%s, %s\n", CountOf(lister.count, "entry", "entries").c_str(),
			CountOf(lister.total, "byte", "bytes").c_str());
	}
	return log.HasProblems() ? kExitFailed : kExitOk;
}

}  // namespace selfpack
