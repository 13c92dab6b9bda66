#include "tools/selfpack/deferred_output.h"

#include "archive/endian.h"
#include "stub/output_file.h"
#include "tools/selfpack/commands.h"
#include "tools/selfpack/text.h"

#include <vector>

namespace selfpack {

namespace {

// An item: its kind, the length of its fields (4 bytes), the fields. A line's fields are its
// text; an entry's its index, its size (4 bytes each), whether a digest follows (1 byte), the
// digest and the name.
const char kLine = 'L';
const char kEntry = 'E';
const std::size_t kItemHead = 5;
const std::size_t kEntryFields = 9;
const std::size_t kHeldMost = 1024 * 1024;

std::string Fixed32(std::uint32_t value)
{
	BYTE bytes[4];
	EncodeFixed32(bytes, value);
	return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::uint32_t Fixed32At(const std::string& items, std::size_t at)
{
	return DecodeFixed32(reinterpret_cast<const BYTE*>(items.data() + at));
}

[[noreturn]] void Fail(const char* what, int error)
{
	throw Error(SystemProblem(PathOf("temporary file"), what, error));
}

}  // namespace

void DeferredOutput::Line(const std::string& line)
{
	Put(kLine, line);
}

void DeferredOutput::Entry(std::uint32_t index, const std::string& name, std::uint32_t size, const BYTE* digest)
{
	std::string fields = Fixed32(index) + Fixed32(size);
	fields += digest != nullptr ? '\1' : '\0';
	if (digest != nullptr)
		fields.append(reinterpret_cast<const char*>(digest), DIGEST_SIZE);
	Put(kEntry, fields + name);
}

void DeferredOutput::Put(char kind, const std::string& fields)
{
	held_ += kind;
	held_ += Fixed32(static_cast<std::uint32_t>(fields.size()));
	held_ += fields;
	if (held_.size() >= kHeldMost)
		Spill();
}

void DeferredOutput::Spill()
{
	int error = 0;
	if (file_.GetHandle() == SYS_NO_FILE)
	{
		error = CreatePrivateTemporary(file_.Receive());
		if (error != 0)
			Fail("cannot make a temporary file to keep the output in", error);
	}
	error = SysWrite(file_.GetHandle(), held_.data(), held_.size());
	if (error != 0)
		Fail("cannot keep the output in a temporary file", error);
	held_.clear();
}

void DeferredOutput::Replay(const std::function<void(const std::string&)>& line, const EntryFunction& entry)
{
	if (file_.GetHandle() != SYS_NO_FILE)
	{
		std::string tail = std::move(held_);
		std::string items;
		std::vector<char> chunk(kChunkSize);
		std::uint64_t position = 0;
		int error = SysSeek(file_.GetHandle(), 0, SYS_SEEK_BEGIN, &position);
		for (std::uint32_t n = 0;
			 error == 0 && (error = SysRead(file_.GetHandle(), chunk.data(), kChunkSize, &n)) == 0 && n > 0;)
		{
			items.append(chunk.data(), n);
			Give(items, line, entry);
		}
		if (error != 0)
			Fail("cannot read the output kept in a temporary file", error);
		held_ = items + tail;
		file_.Close();
	}
	Give(held_, line, entry);
}

void DeferredOutput::Give(
	std::string& items, const std::function<void(const std::string&)>& line, const EntryFunction& entry)
{
	std::size_t at = 0;
	while (items.size() - at >= kItemHead && items.size() - at - kItemHead >= Fixed32At(items, at + 1))
	{
		const std::size_t fields = at + kItemHead;
		const std::size_t length = Fixed32At(items, at + 1);
		if (items[at] == kLine)
			line(items.substr(fields, length));
		else
		{
			const bool digested = items[fields + 8] != '\0';
			const std::size_t name = fields + kEntryFields + (digested ? DIGEST_SIZE : 0);
			entry(Fixed32At(items, fields), items.substr(name, fields + length - name), Fixed32At(items, fields + 4),
				digested ? reinterpret_cast<const BYTE*>(items.data() + fields + kEntryFields) : nullptr);
		}
		at = fields + length;
	}
	items.erase(0, at);
}

}  // namespace selfpack
