// The JSON of the catalogue's views, one shape for the tool's --json and the daemon's answers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/DayCounts.h"
#include "platform/Env.h"

namespace tool {

// A span of stored times of the store of `env`: local text as every command shows times
// ("from", "to"), and unambiguous forms, Unix seconds ("fromTime", "toTime") and ISO 8601 with
// the offset ("fromIso", "toIso").
nlohmann::json SpanJson(dvr::Env* env, int32_t first, int32_t last);

// A day's counts: the day's text, its bounds in Unix seconds, the cameras that recorded, the
// frames of each and in all, and each minute that holds frames with its frames per camera.
nlohmann::json DayJson(dvr::Env* env, const std::string& day, const DayBounds& bounds,
                       const DayCounts& counts);

}  // namespace tool
