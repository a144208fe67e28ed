// JSON values (the engine's object serializer). Objects keep their keys in insertion order, so a
// record written field by field serialises in declaration order. Include only where JSON is used:
// the header is heavy.
#pragma once

#include <nlohmann/json.hpp>

#include "json_fwd.h"
