#include "tools/selfpack/json_output.h"

namespace selfpack {

namespace {

const char kIndent[] = "  ";

}  // namespace

std::string FormatJson(const nlohmann::ordered_json& value, const std::string& indent)
{
	if (value.is_array())
	{
		if (value.empty())
			return "[]";
		const std::string inner = indent + kIndent;
		std::string out = "[";
		const char* separator = "\n";
		for (const auto& element : value)
		{
			out += separator + inner + FormatJson(element, inner);
			separator = ",\n";
		}
		return out + "\n" + indent + "]";
	}
	if (value.is_object())
	{
		std::string out = "{";
		const char* separator = "";
		for (const auto& [key, element] : value.items())
		{
			out += separator + FormatJson(key, indent) + ": " + FormatJson(element, indent);
			separator = ", ";
		}
		return out + "}";
	}
	return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonDocument::Key(const std::string& key)
{
	std::string out = members_ ? ",\n" : "{\n";
	members_ = true;
	return out + kIndent + FormatJson(key) + ": ";
}

std::string JsonDocument::Member(const std::string& key, const nlohmann::ordered_json& value)
{
	return Key(key) + FormatJson(value, kIndent);
}

std::string JsonDocument::BeginArray(const std::string& key)
{
	elements_ = false;
	return Key(key) + "[";
}

std::string JsonDocument::Element(const nlohmann::ordered_json& value)
{
	const std::string inner = std::string(kIndent) + kIndent;
	std::string out = elements_ ? ",\n" : "\n";
	elements_ = true;
	return out + inner + FormatJson(value, inner);
}

std::string JsonDocument::EndArray()
{
	return elements_ ? std::string("\n") + kIndent + "]" : "]";
}

std::string JsonDocument::End() const
{
	return members_ ? "\n}\n" : "{}\n";
}

}  // namespace selfpack
