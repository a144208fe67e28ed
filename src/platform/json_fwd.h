// The name of the engine's JSON value type, without the library's (heavy) definition: for headers
// that pass JSON values through. Reading or writing a value needs platform/json.h.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vekt {

using Json = nlohmann::ordered_json;

}  // namespace vekt
