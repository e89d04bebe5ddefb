// JSON output of the verbs that write it (check, show, report's page data).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace gestkit {

// The JSON text of j on one line. Bytes that are not UTF-8 (a file name
// may hold any) become U+FFFD instead of stopping the program.
std::string json_text(const nlohmann::json& j);

}  // namespace gestkit
