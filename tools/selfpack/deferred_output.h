// What a command has to say about a package read as it comes (Package::Streamed), kept until
// the integrity record behind the payload has been read: its lines and its entries, in the
// order they came, given back in that order. The first MiB is kept in memory, the rest in a
// temporary file that nobody else may open (SysCreateTemporary), so that memory does not grow
// with the count of entries. Raises Error with the system's reason when the file fails.
#pragma once

#include "archive/integrity.h"
#include "stub/folder.h"

#include <cstdint>
#include <functional>
#include <string>

namespace selfpack {

class DeferredOutput
{
public:
	DeferredOutput() = default;
	DeferredOutput(const DeferredOutput&) = delete;
	DeferredOutput& operator=(const DeferredOutput&) = delete;

	// A line as it would have been written, its line end included.
	void Line(const std::string& line);
	// Entry index (counted from 0 as the record counts them) by its name and size, and the
	// digest computed of it, if any.
	void Entry(std::uint32_t index, const std::string& name, std::uint32_t size, const BYTE* digest);

	// The digest is null for an entry given none.
	using EntryFunction =
		std::function<void(std::uint32_t index, const std::string& name, std::uint32_t size, const BYTE* digest)>;
	// Gives back everything kept, in order, and keeps nothing more.
	void Replay(const std::function<void(const std::string&)>& line, const EntryFunction& entry);

private:
	void Put(char kind, const std::string& fields);
	void Spill();
	// Gives back the whole items at the start of items, and removes them from it.
	void Give(std::string& items, const std::function<void(const std::string&)>& line, const EntryFunction& entry);

	std::string held_;  // the items not yet in the file
	CSysFileHolder file_;
};

}  // namespace selfpack
