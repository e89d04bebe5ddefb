#include "gestkit/common/json_text.h"

#include <nlohmann/json.hpp>

namespace gestkit {

std::string json_text(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace gestkit
