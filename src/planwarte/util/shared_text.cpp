#include "planwarte/util/shared_text.hpp"

#include <nlohmann/json.hpp>

namespace planwarte::util {

void to_json(nlohmann::ordered_json& json, const SharedText& text) { json = text.str(); }
void to_json(nlohmann::json& json, const SharedText& text) { json = text.str(); }

}  // namespace planwarte::util
