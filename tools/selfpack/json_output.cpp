/*
 * Lays out a JSON value by recursion, the indent carrying both the depth and whether the value is
 * the outermost, which alone has an empty one.
 */
#include "tools/selfpack/json_output.h"

namespace selfpack {

namespace {

std::string Format(const nlohmann::ordered_json& value, const std::string& indent)
{
	const bool outer = indent.empty();
	if (value.is_array() || (value.is_object() && outer))
	{
		if (value.empty())
			return value.is_array() ? "[]" : "{}";
		const std::string inner = indent + "  ";
		std::string out = value.is_array() ? "[" : "{";
		const char* separator = "\n";
		for (const auto& [key, element] : value.items())
		{
			out += separator + inner;
			// An array's keys are just its indices, so only an object writes them.
			if (value.is_object())
				out += Format(key, inner) + ": ";
			out += Format(element, inner);
			separator = ",\n";
		}
		return out + "\n" + indent + (value.is_array() ? "]" : "}");
	}
	if (value.is_object())
	{
		std::string out = "{";
		const char* separator = "";
		for (const auto& [key, element] : value.items())
		{
			// The indent passed on is never empty here, which keeps nested objects on this line;
			// an array among them still breaks into lines.
			out += separator + Format(key, indent) + ": " + Format(element, indent);
			separator = ", ";
		}
		return out + "}";
	}
	return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string FormatJson(const nlohmann::ordered_json& document)
{
	return Format(document, "");
}

}  // namespace selfpack
