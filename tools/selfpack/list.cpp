// list: a package's entries as a table, or with what the package says of itself as JSON.
#include "tools/selfpack/commands.h"

#include "tools/selfpack/json_output.h"
#include "tools/selfpack/package.h"
#include "tools/selfpack/text.h"

#include <cstdio>
#include <ctime>
#include <optional>

namespace selfpack {

namespace {

// A mode as tar -tv shows it: the type (d for a folder), then whether the owner, the group
// and others may read, write and run it.
std::string ModeText(const std::string& name, DWORD mode)
{
	std::string text(1, !name.empty() && name.back() == '/' ? 'd' : '-');
	for (int shift = 6; shift >= 0; shift -= 3)
	{
		text += (mode >> shift) & 4 ? 'r' : '-';
		text += (mode >> shift) & 2 ? 'w' : '-';
		text += (mode >> shift) & 1 ? 'x' : '-';
	}
	return text;
}

// A time as tar -tv shows it, in the local time zone, to the minute.
std::string LocalTimeText(const ENTRY_ATTRIBUTES& attributes)
{
	const auto seconds = static_cast<std::time_t>(attributes.nSeconds);
	std::tm local{};
	char text[32];
	if (!SysLocalTime(seconds, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0)
		return std::to_string(attributes.nSeconds);
	return text;
}

// The days since 1970-01-01 as the civil date of the proleptic Gregorian calendar.
void CivilDate(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day)
{
	days += 719468;  // from 0000-03-01, so that a leap day ends its year
	const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
	const auto ofEra = static_cast<unsigned>(days - era * 146097);
	const unsigned yearOfEra = (ofEra - ofEra / 1460 + ofEra / 36524 - ofEra / 146096) / 365;
	const unsigned ofYear = ofEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
	const unsigned monthFromMarch = (5 * ofYear + 2) / 153;
	day = ofYear - (153 * monthFromMarch + 2) / 5 + 1;
	month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
	year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// A time in ISO 8601, UTC, to the nanosecond: the same on every system and in every zone.
std::string IsoTimeText(const ENTRY_ATTRIBUTES& attributes)
{
	const std::int64_t secondsPerDay = 86400;
	std::int64_t days = attributes.nSeconds / secondsPerDay;
	std::int64_t rest = attributes.nSeconds % secondsPerDay;
	if (rest < 0)
	{
		--days;
		rest += secondsPerDay;
	}
	std::int64_t year = 0;
	unsigned month = 0;
	unsigned day = 0;
	CivilDate(days, year, month, day);
	char text[64];
	std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%09uZ", static_cast<long long>(year), month, day,
		static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60),
		static_cast<unsigned>(attributes.nNanoseconds));
	return text;
}

// Names and sizes, each written as it comes, so that a listing holds one entry at a time: a
// content is passed over by moving the file's position, so that a listing costs the same
// whatever the payload's size; a content that the data does not hold whole is damage all the
// same. Verbose, each comes with its mode and time as tar -tv shows them, where the package
// carries them; as JSON, with them and the digest its record holds for it.
class EntryLister : public CEntrySink
{
public:
	// deferred, when given, keeps the entries until the record and the tree part behind the
	// payload are read, for a package read as it comes.
	EntryLister(JsonDocument* json, bool verbose, PackageIntegrity& integrity, DeferredOutput* deferred)
		: json_(json), verbose_(verbose), integrity_(integrity), deferred_(deferred)
	{
	}

	BOOL TakeEntry(const CString& name, DWORD size, CArchive& ar) override
	{
		const std::string text = ToStdString(name);
		if (deferred_ != nullptr)
			deferred_->Entry(static_cast<std::uint32_t>(count), text, size, nullptr);
		else
			PrintEntry(static_cast<std::uint32_t>(count), text, size);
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
		const ENTRY_ATTRIBUTES attributes = integrity_.Attributes().Get(index);
		if (json_ != nullptr)
			Print(stdout, "%s", json_->Element(EntryJson(index, name, size, attributes)).c_str());
		else if (verbose_)
			Print(stdout, "%s%10u %s%s\n", attributes.HasMode() ? (ModeText(name, attributes.nMode) + ' ').c_str() : "",
				static_cast<unsigned>(size), attributes.HasTime() ? (LocalTimeText(attributes) + ' ').c_str() : "",
				DisplayName(name).c_str());
		else
			Print(stdout, "%10u  %s\n", static_cast<unsigned>(size), DisplayName(name).c_str());
	}

	nlohmann::ordered_json EntryJson(
		std::uint32_t index, const std::string& name, DWORD size, const ENTRY_ATTRIBUTES& attributes)
	{
		nlohmann::ordered_json item;
		// A name that is not UTF-8 cannot be a JSON string as it stands: it comes escaped, with
		// its bytes beside it.
		item["name"] = Utf8Escaped(name);
		if (!IsUtf8(name))
			item["name_hex"] = HexOf(name);
		// The path it makes: a folder's without the slash that marks its entry.
		item["path"] = Utf8Escaped(!name.empty() && name.back() == '/' ? name.substr(0, name.size() - 1) : name);
		item["size"] = size;
		char mode[8];
		std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(attributes.nMode));
		item["mode"] = attributes.HasMode() ? nlohmann::ordered_json(mode) : nlohmann::ordered_json(nullptr);
		item["time"] =
			attributes.HasTime() ? nlohmann::ordered_json(IsoTimeText(attributes)) : nlohmann::ordered_json(nullptr);
		CEntryDigests* digests = integrity_.EntryDigests();
		const BYTE* digest = digests != nullptr ? digests->Stored(index) : nullptr;
		if (digest != nullptr)
			item["digest"] = HexOf(std::string(reinterpret_cast<const char*>(digest), DIGEST_SIZE));
		else
			item["digest"] = nullptr;
		return item;
	}

	JsonDocument* json_;
	bool verbose_;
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

// Whether the package keeps its entries' modes and times, and of how many: null without a
// tree part whole (damage is the integrity's).
nlohmann::ordered_json TreeJson(Package& package)
{
	const TREE_PART* tree = package.Integrity().Tree();
	if (tree == nullptr)
		return nullptr;
	nlohmann::ordered_json json;
	json["count"] = tree->nEntries;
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
	out += json.Member("tree", TreeJson(package));
	Print(stdout, "%s", (out + json.End()).c_str());
}

}  // namespace

int List(const std::string& path, bool json, bool verbose)
{
	Package package(path, true);
	PackageLog log(package.Name());
	std::optional<JsonDocument> document;
	std::optional<DeferredOutput> deferred;
	if (json)
	{
		document.emplace();
		BeginJson(*document, path, package);
	}
	// What the tree part says of the entries is known only behind them then.
	if ((json || verbose) && package.Streamed())
		deferred.emplace();
	EntryLister lister(document ? &*document : nullptr, verbose, package.Integrity(), deferred ? &*deferred : nullptr);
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
