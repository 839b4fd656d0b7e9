/*
 * Joins two trace documents into one by moving the later one's events onto the earlier one's time
 * line; other members of the later document are dropped.
 */
#include "TraceMerge.h"

#include <nlohmann/json.hpp>

#include "core/Error.h"

namespace player {

namespace {

nlohmann::json Parse(std::string_view text, std::string_view which) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object, so it ends in
    // the same error as a wrong shape.
    auto document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object() || !document.contains("traceEvents") ||
        !document["traceEvents"].is_array() || !document.contains("originMicros") ||
        !document["originMicros"].is_number_integer())
        throw core::Error(std::string(which) + " is not a trace of aot-player");
    return document;
}

}  // namespace

std::string MergeTraces(std::string_view earlier, std::string_view later) {
    nlohmann::json merged = Parse(earlier, "the earlier trace");
    nlohmann::json next = Parse(later, "the later trace");
    // Origins 1000000 and 3500000 give a shift of 2500000, so a later event at 40 moves to
    // 2500040.
    const double shift = static_cast<double>(next["originMicros"].get<std::int64_t>() -
                                             merged["originMicros"].get<std::int64_t>());
    for (auto& event : next["traceEvents"]) {
        // Events without a numeric time are copied unchanged.
        if (event.contains("ts") && event["ts"].is_number())
            event["ts"] = event["ts"].get<double>() + shift;
        merged["traceEvents"].push_back(std::move(event));
    }
    return merged.dump() + "\n";
}

}  // namespace player
