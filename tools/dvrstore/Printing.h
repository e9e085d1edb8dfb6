// What the listing commands print to standard output: text as it is, JSON indented.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tool {

void Print(const std::string& text);
void PrintJson(const nlohmann::json& value);

}  // namespace tool
