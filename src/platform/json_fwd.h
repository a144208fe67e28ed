// The name of the engine's JSON value type, without its definition: for headers that pass JSON
// values through. Reading or writing a value needs platform/json.h.
#pragma once

namespace vekt {

class Json;

}  // namespace vekt
