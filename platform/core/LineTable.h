// core::detail::LineTable: the source line of one address, read from its unit's line program
// (private to core).
//
// libdw decodes a unit's whole line program into a sorted table on the first line asked of it:
// for a unit full of inlined templates that is thousands of rows and most of a millisecond,
// for one line. The first Find reads the program once without keeping its rows, noting where
// each sequence lies and a mark every few dozen rows, so that a later Find reads a few rows. It
// gives the row libdw's table would give (dwfl_module_getsrc and dwfl_lineinfo's file and
// line): the last row at or below the address in libdw's order (by address, an end of sequence
// before the other rows at one address, program order within each); none when that row ends a
// sequence or is the unit's last row, which libdw marks an end as well. A program in a form it
// does not read (before DWARF 5, 64-bit DWARF, compressed sections, several operations per
// instruction, an entry form it does not know, bytes that end early) is Unsupported, for the
// caller to ask libdw. Not thread-safe (Find notes what it read); lives no longer than the libdw
// session of its unit.
//
//   SourceLine line;
//   auto table = LineTable::Of(cu);
//   if (!table || table->Find(pc, line) == LineTable::Result::Unsupported) ... ask libdw ...
#pragma once

#include <elfutils/libdw.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::detail {

struct SourceLine {
    std::string file;
    int line = 0;
};

class LineTable {
  public:
    // The line program of unit `cu`, its header read; nothing when it is not in a form this
    // reads. Points into the session's sections: lives no longer than the session.
    static std::optional<LineTable> Of(Dwarf_Die* cu);

    enum class Result { Found, None, Unsupported };
    // The line of `pc` (a DWARF address of the unit) into `out` when Found.
    Result Find(Dwarf_Addr pc, SourceLine& out) const;
    // The path of file entry `index` as libdw gives it; nothing when there is no such entry.
    std::optional<std::string> File(std::uint64_t index) const;

    // Implementation.
  private:
    struct FileEntry {
        std::string_view path;
        std::uint64_t directory;
    };
    struct Row {
        Dwarf_Addr address;
        std::uint64_t file;
        std::int64_t line;
        bool endSequence;
        std::uint64_t index;  // in program order
    };
    // Whether `a` comes after `b` in libdw's table: by address, an end of sequence before the
    // other rows at one address, program order within each.
    static bool SortsAfter(const Row& a, const Row& b);
    // Runs the program from `from` with the registers `row` (a sequence's start, or just after
    // a row), handing each row and where the program stands after it to `onRow`, which returns
    // false to stop, and each sequence's start and the index after its end to `onEnd`; false
    // on bytes it cannot read.
    template <typename OnRow, typename OnEnd>
    bool Run(const std::uint8_t* from, Row row, bool oneSequence, OnRow&& onRow,
             OnEnd&& onEnd) const;
    // A row and where the program stands after it.
    struct Mark {
        const std::uint8_t* after;
        Row row;
    };
    struct Sequence {
        const std::uint8_t* start = nullptr;
        std::uint64_t firstIndex = 0;
        Dwarf_Addr low = 0;  // its lowest row
        Row last{};          // its last row in libdw's order
        // Every so many rows, where its addresses never fall; else none.
        std::vector<Mark> marks;
    };

    LineTable() = default;
    const std::uint8_t* program_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint8_t addressSize_ = 0, minLength_ = 0, lineRange_ = 0, opcodeBase_ = 0;
    std::int8_t lineBase_ = 0;
    std::vector<std::uint8_t> argCounts_;
    std::vector<std::string_view> directories_;
    std::vector<FileEntry> files_;
    // Noted by the first Find.
    mutable bool summarised_ = false;
    mutable std::vector<Sequence> sequences_;
    mutable Row last_{};  // the unit's last row in libdw's order
};

}  // namespace core::detail
