// The tool's JSON output: values built as nlohmann::ordered_json (members in the order they
// were added), written in one fixed layout, and a document written as it goes, so that a
// listing of any length holds one entry at a time.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace selfpack {

// A value as the tool prints it inside a document indented by indent: every array one
// element a line, indented by two spaces a level; objects on one line, as {"key": value, ...}.
// Text that is not well-formed UTF-8 has its bad bytes replaced by U+FFFD. No line end.
std::string FormatJson(const nlohmann::ordered_json& value, const std::string& indent = "");

// The outer object of a document, one member a line, handed out as the text to write in turn:
// members whole, or one array element by element. The text of End closes the document with a
// line end.
class JsonDocument
{
public:
	std::string Member(const std::string& key, const nlohmann::ordered_json& value);
	std::string BeginArray(const std::string& key);
	std::string Element(const nlohmann::ordered_json& value);
	std::string EndArray();
	std::string End() const;

private:
	std::string Key(const std::string& key);

	bool members_ = false;
	bool elements_ = false;
};

}  // namespace selfpack
