// The program's one JSON type. Objects keep their keys in the order they were set: every answer the page reads
// and every record written to disk lists its fields in a fixed order.
#pragma once
#include <nlohmann/json.hpp>

namespace tarnwell {

using Json = nlohmann::ordered_json;

}  // namespace tarnwell
