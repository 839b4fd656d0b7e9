// Functions that end in a log call, built optimised (see tests/LogLib/CMakeLists.txt), with
// the lines of those calls.
#pragma once

void WarnLast();  // in the global namespace

namespace tailcall {

extern const char* const kSource;
extern const int kWarnLine, kFailLine, kThrowLine, kPrintLine;

struct Reporter {
    static void FailLast();
};
void ThrowLast();
void PrintLast();

}  // namespace tailcall
