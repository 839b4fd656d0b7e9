// The engine's Java player class: it holds the application's current activity.
//
//   java::Class player(java::kPlayerClass);
//   java::Object activity = player.GetStatic<java::Object>(java::kCurrentActivityField);
#pragma once

#include <string_view>

namespace java {

inline constexpr std::string_view kPlayerClass = "org.aotengine.player.EnginePlayer";
// Static field of kPlayerClass: the running activity, null before one started.
inline constexpr std::string_view kCurrentActivityField = "currentActivity";

}  // namespace java
