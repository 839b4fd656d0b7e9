// player::MergeTraces: one trace file for the processes of one run.
//
// A code release relaunches the game in a fresh process, which must not lose the trace of the
// process that checked, downloaded and installed it. Both documents are core::Trace output:
// the later one's events are put on the earlier one's time line by the steady-clock origins
// both carry ("originMicros"), and keep their own process id. Throws core::Error when either
// is not such a document.
//
//   std::string merged = player::MergeTraces(core::File::ReadAllText(path), core::Trace::ToJson());
#pragma once

#include <string>
#include <string_view>

namespace player {

std::string MergeTraces(std::string_view earlier, std::string_view later);

}  // namespace player
