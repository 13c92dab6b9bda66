// The tool's JSON output: documents built as nlohmann::ordered_json (members in the order
// they were added), written in one fixed layout.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace selfpack {

// The document as the tool prints it: the outer object and every array one element a line,
// indented by two spaces a level; objects inside them on one line, as {"key": value, ...}.
// Text that is not well-formed UTF-8 has its bad bytes replaced by U+FFFD. No line end.
std::string FormatJson(const nlohmann::ordered_json& document);

}  // namespace selfpack
