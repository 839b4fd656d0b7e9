/*
 * Of reads a unit's header from .debug_line through a bounded Reader, filling the opcode
 * parameters, directories and files the rest relies on, and refuses a form it does not handle. Run
 * executes the opcodes and hands rows to callbacks, keeping none itself. Find drives Run in two
 * ways: over the whole program until one pass succeeds, which fills sequences_ and last_, and
 * afterwards over single sequences from a nearby mark. Both ways feed the same comparison, and
 * File turns the chosen row's file number into a path. Strings stay views into section data until
 * File copies them.
 */
#include "core/LineTable.h"

#include <dwarf.h>
#include <gelf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/DebugSections.h"

namespace core::detail {
namespace {

using Result = LineTable::Result;

// A bounded reader: every read past the end sets `bad` and gives 0.
struct Reader {
    const std::uint8_t* at;
    const std::uint8_t* end;
    // Sticky: once set, later reads fail too, so a caller can make several reads and test it once
    // before using the values.
    bool bad = false;

    std::size_t left() const { return static_cast<std::size_t>(end - at); }
    // `size` must be at most 8, or the copy would run past `value`. On a little-endian host the
    // untouched upper bytes stay zero, so a short field is zero-extended.
    std::uint64_t Fixed(std::size_t size) {
        if (bad || left() < size) {
            bad = true;
            return 0;
        }
        std::uint64_t value = 0;  // ELF files of this host's byte order only
        std::memcpy(&value, at, size);
        at += size;
        return value;
    }
    // Seven bits a byte, lowest group first, the top bit meaning that more follow: 0x90 0x02 gives
    // 0x10 + (2 << 7) = 272.
    std::uint64_t Uleb() {
        std::uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            // The tenth byte is shifted by 63; an eleventh would need a shift of 70, undefined for
            // a 64-bit value, so it counts as bad.
            if (bad || at == end || shift > 63) {
                bad = true;
                return 0;
            }
            const std::uint8_t byte = *at++;
            value |= std::uint64_t{byte & 0x7fu} << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
    }
    std::int64_t Sleb() {
        std::uint64_t value = 0;
        unsigned shift = 0;
        std::uint8_t byte = 0;
        do {
            if (bad || at == end || shift > 63) {
                bad = true;
                return 0;
            }
            byte = *at++;
            value |= std::uint64_t{byte & 0x7fu} << shift;
            shift += 7;
        } while (byte & 0x80);
        // Bit 6 of the last byte is the sign, copied into the bits above it: 0x7d alone gives 125
        // with bits 7 and up set, which is -3. After ten bytes the shift is 70 and nothing is left
        // to fill.
        if (shift < 64 && (byte & 0x40))
            value |= ~std::uint64_t{0} << shift;
        return static_cast<std::int64_t>(value);
    }
    void Skip(std::uint64_t size) {
        if (bad || left() < size) {
            bad = true;
            return;
        }
        at += size;
    }
    // The view leaves out the terminator, but `at` moves past it. Text with no NUL before `end` is
    // bad.
    std::string_view CString() {
        const void* nul = bad ? nullptr : std::memchr(at, 0, left());
        if (nul == nullptr) {
            bad = true;
            return {};
        }
        std::string_view text(reinterpret_cast<const char*>(at),
                              static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - at));
        at += text.size() + 1;
        return text;
    }
};

struct Section {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// The named debug sections of the unit's file; false when one is compressed (libdw inflates
// those) or unreadable.
bool FindSections(Dwarf* dwarf, Section& line, Section& lineStr, Section& str) {
    std::span<const std::uint8_t> lineBytes, lineStrBytes, strBytes;
    if (!FindDebugSections(dwarf_getelf(dwarf), {{".debug_line", &lineBytes},
                                                 {".debug_line_str", &lineStrBytes},
                                                 {".debug_str", &strBytes}}))
        return false;
    line = {lineBytes.data(), lineBytes.size()};
    lineStr = {lineStrBytes.data(), lineStrBytes.size()};
    str = {strBytes.data(), strBytes.size()};
    // Of these three only the line section is required; ReadEntry refuses a string form whose own
    // table is missing.
    return line.data != nullptr;
}

struct Entry {
    // Unset until a path is read, which keeps a missing path apart from an empty one.
    std::optional<std::string_view> path;
    std::uint64_t directory = 0;
};

// One directory or file entry of the header in the forms its format gives.
bool ReadEntry(Reader& in, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& format,
               const Section& lineStr, const Section& str, Entry& entry) {
    // Fields follow each other in the order of `format`, and even unwanted ones must be consumed,
    // or the next would start at the wrong byte.
    for (const auto& [content, form] : format) {
        std::optional<std::string_view> text;
        std::uint64_t number = 0;
        switch (form) {
            case DW_FORM_string:
                text = in.CString();
                break;
            case DW_FORM_line_strp:
            case DW_FORM_strp: {
                const Section& table = form == DW_FORM_line_strp ? lineStr : str;
                // Four bytes, because Of accepts just the 32-bit format.
                const std::uint64_t offset = in.Fixed(4);
                if (in.bad || table.data == nullptr || offset >= table.size)
                    return false;
                // A second reader, bounded by the string table, so that `in` stays just after the
                // offset in the header.
                Reader at{table.data + offset, table.data + table.size};
                text = at.CString();
                if (at.bad)
                    return false;
                break;
            }
            case DW_FORM_udata:
                number = in.Uleb();
                break;
            case DW_FORM_data1:
            case DW_FORM_data2:
            case DW_FORM_data4:
            case DW_FORM_data8:
                number = in.Fixed(form == DW_FORM_data1   ? 1
                                  : form == DW_FORM_data2 ? 2
                                  : form == DW_FORM_data4 ? 4
                                                          : 8);
                break;
            case DW_FORM_data16:
                in.Skip(16);
                break;
            case DW_FORM_block:
                // A length that cannot be read comes back as 0 with `bad` set, which the test
                // after the switch catches.
                in.Skip(in.Uleb());
                break;
            default:
                return false;  // strx and the like: libdw's to read
        }
        if (in.bad)
            return false;
        // A path given as a number, or a directory index given as text, refuses the entry; other
        // contents are read and dropped.
        if (content == DW_LNCT_path) {
            if (!text)
                return false;
            entry.path = text;
        } else if (content == DW_LNCT_directory_index) {
            if (text)
                return false;
            entry.directory = number;
        }
    }
    return entry.path.has_value();
}

// Appends pairs of content type and form, so the caller must empty `format` between the two
// tables.
bool ReadFormat(Reader& in, std::vector<std::pair<std::uint64_t, std::uint64_t>>& format) {
    const std::uint64_t count = in.Fixed(1);
    for (std::uint64_t k = 0; k < count && !in.bad; ++k) {
        const std::uint64_t content = in.Uleb();
        const std::uint64_t form = in.Uleb();
        format.emplace_back(content, form);
    }
    return !in.bad;
}

}  // namespace

std::optional<LineTable> LineTable::Of(Dwarf_Die* cu) {
    Dwarf_Attribute attr;
    Dwarf_Word offset = 0;
    if (dwarf_formudata(dwarf_attr(cu, DW_AT_stmt_list, &attr), &offset) != 0)
        return std::nullopt;
    Dwarf* dwarf = dwarf_cu_getdwarf(cu->cu);
    Section line, lineStr, str;
    if (dwarf == nullptr || !FindSections(dwarf, line, lineStr, str) || offset >= line.size)
        return std::nullopt;

    Reader in{line.data + offset, line.data + line.size};
    const std::uint64_t length = in.Fixed(4);
    // Lengths from 0xfffffff0 up are reserved, 0xffffffff announcing the 64-bit format, so they
    // are not sizes.
    if (in.bad || length >= 0xfffffff0u || length > in.left())
        return std::nullopt;
    // From here the reader stops at this unit's end rather than the section's, and cannot run into
    // the next program.
    in.end = in.at + length;
    const std::uint64_t version = in.Fixed(2);
    const std::uint64_t addressSize = in.Fixed(1);
    in.Fixed(1);  // segment selector size
    const std::uint64_t headerLength = in.Fixed(4);
    if (in.bad || version != 5 || (addressSize != 4 && addressSize != 8) ||
        headerLength > in.left())
        return std::nullopt;
    LineTable table;
    // The header length counts from just after its own field, so the program's start is known
    // before the tables are read.
    table.program_ = in.at + headerLength;
    table.end_ = in.end;
    table.addressSize_ = static_cast<std::uint8_t>(addressSize);
    table.minLength_ = static_cast<std::uint8_t>(in.Fixed(1));
    const std::uint64_t maxOps = in.Fixed(1);
    in.Fixed(1);  // whether rows are statements by default: not asked
    // Signed: a byte of 0xfb is -5, which lets special opcodes step the line back.
    table.lineBase_ = static_cast<std::int8_t>(in.Fixed(1));
    table.lineRange_ = static_cast<std::uint8_t>(in.Fixed(1));
    table.opcodeBase_ = static_cast<std::uint8_t>(in.Fixed(1));
    // Run divides by lineRange_, and needs opcode 0 to lie below opcodeBase_ to recognise extended
    // opcodes. With one operation per instruction there is no operation index to track.
    if (in.bad || maxOps != 1 || table.lineRange_ == 0 || table.opcodeBase_ == 0)
        return std::nullopt;
    // Indexed by opcode, slot 0 unused: an opcodeBase_ of 13 gives counts for 1 to 12. A failed
    // read here leaves `bad` set for ReadFormat to report.
    table.argCounts_.assign(table.opcodeBase_, 0);
    for (std::size_t k = 1; k < table.opcodeBase_; ++k)
        table.argCounts_[k] = static_cast<std::uint8_t>(in.Fixed(1));

    std::vector<std::pair<std::uint64_t, std::uint64_t>> format;
    if (!ReadFormat(in, format))
        return std::nullopt;
    // The count needs no check of its own: an entry must have a path, and a path takes at least
    // one byte, so too large a count ends in a failed read.
    for (std::uint64_t k = 0, n = in.Uleb(); k < n && !in.bad; ++k) {
        Entry entry;
        if (!ReadEntry(in, format, lineStr, str, entry))
            return std::nullopt;
        table.directories_.push_back(*entry.path);
    }
    format.clear();
    if (in.bad || !ReadFormat(in, format))
        return std::nullopt;
    for (std::uint64_t k = 0, n = in.Uleb(); k < n && !in.bad; ++k) {
        Entry entry;
        // The directory index is checked here, once, so that File can use it without a test.
        if (!ReadEntry(in, format, lineStr, str, entry) ||
            entry.directory >= table.directories_.size())
            return std::nullopt;
        table.files_.push_back({*entry.path, entry.directory});
    }
    // Tables that reach past the program's start contradict the header length.
    if (in.bad || in.at > table.program_)
        return std::nullopt;
    return table;
}

// A strict order: a row never sorts after itself. When one sequence ends at 0x110 and another
// opens there, the opening row sorts later, so 0x110 can get a line.
bool LineTable::SortsAfter(const Row& a, const Row& b) {
    if (a.address != b.address)
        return a.address > b.address;
    if (a.endSequence != b.endSequence)
        return b.endSequence;
    return a.index > b.index;
}

template <typename OnRow, typename OnEnd>
bool LineTable::Run(const std::uint8_t* from, Row row, bool oneSequence, OnRow&& onRow,
                    OnEnd&& onEnd) const {
    // Returns true when onRow stops it at an ordinary row, when the one sequence asked for ends,
    // or when the whole program ends exactly on a sequence boundary.
    Reader in{from, end_};
    const std::uint64_t minLength = minLength_, lineRange = lineRange_, opcodeBase = opcodeBase_;
    const std::int64_t lineBase = lineBase_;
    const std::uint8_t* sequenceStart = from;
    // False from onRow: the caller has what it needs.
    auto emit = [&](bool endSequence) {
        // onRow sees the row's own index; it is raised afterwards, so onEnd gets the index of the
        // next sequence's first row.
        row.endSequence = endSequence;
        const bool more = onRow(row, in.at);
        ++row.index;
        return more;
    };
    while (in.at < in.end && !in.bad) {
        const std::uint64_t opcode = in.Fixed(1);
        if (opcode >= opcodeBase) {
            // A special opcode moves address and line and emits a row in one byte. With opcodeBase
            // 13, lineBase -5, lineRange 14 and minLength 1, opcode 75 gives adjusted 62: the
            // address grows by 62 / 14 = 4 and the line by -5 + 62 % 14 = 1.
            const std::uint64_t adjusted = opcode - opcodeBase;
            row.address += (adjusted / lineRange) * minLength;
            row.line += lineBase + static_cast<std::int64_t>(adjusted % lineRange);
            if (!emit(false))
                return true;
            continue;
        }
        switch (opcode) {
            case 0: {
                const std::uint64_t size = in.Uleb();
                if (in.bad || size == 0 || size > in.left())
                    return false;
                // The size covers the sub-opcode and its operands, so this is the next opcode's
                // place whether or not the sub-opcode is known.
                const std::uint8_t* next = in.at + size;
                const std::uint64_t sub = in.Fixed(1);
                if (sub == DW_LNE_end_sequence) {
                    // Moved before emitting, since emit passes in.at on as the place after the
                    // row.
                    in.at = next;
                    // The result is ignored: onEnd must run to close the sequence even if onRow
                    // wants no more.
                    emit(true);
                    onEnd(sequenceStart, row.index);
                    if (oneSequence)
                        return true;
                    sequenceStart = next;
                    // The registers start afresh, but the index runs on, so it identifies a row
                    // across the whole unit.
                    row = Row{0, 1, 1, false, row.index};
                } else if (sub == DW_LNE_set_address) {
                    if (size - 1 != addressSize_)
                        return false;
                    row.address = in.Fixed(addressSize_);
                }
                in.at = next;  // a discriminator, or what this reader has no use for
                break;
            }
            case DW_LNS_copy:
                if (!emit(false))
                    return true;
                break;
            case DW_LNS_advance_pc:
                row.address += in.Uleb() * minLength;
                break;
            case DW_LNS_advance_line:
                row.line += in.Sleb();
                break;
            case DW_LNS_set_file:
                row.file = in.Uleb();
                break;
            case DW_LNS_const_add_pc:
                // The address step of special opcode 255, with no line step and no row: in the
                // example above, (255 - 13) / 14 = 17.
                row.address += ((255 - opcodeBase) / lineRange) * minLength;
                break;
            case DW_LNS_fixed_advance_pc:
                // This operand is a plain two-byte number and is not scaled by minLength.
                row.address += in.Fixed(2);
                break;
            default:
                // What lands here does not change address, file or line; the header's counts say
                // how many operands to pass over, even for an opcode unknown here.
                for (std::uint8_t k = 0; k < argCounts_[opcode] && !in.bad; ++k)
                    in.Uleb();
                break;
        }
    }
    // A program that stops inside a sequence: libdw's table of it is not this reader's.
    return !in.bad && !oneSequence && sequenceStart == in.end;
}

Result LineTable::Find(Dwarf_Addr pc, SourceLine& out) const {
    // The best row: the last at or below pc in libdw's order (see SortsAfter). libdw marks the
    // last row of the whole unit in that order an end of sequence as well.
    std::optional<Row> best;
    auto consider = [&](const Row& row) {
        if (row.address <= pc && (!best || SortsAfter(row, *best)))
            best = row;
    };
    if (!summarised_) {
        // The first line asked reads the whole program once, and notes where each sequence
        // lies and where its rows stand every so often, so that a later one reads a few rows.
        constexpr std::uint64_t kRowsApart = 32;
        std::optional<Row> last;
        Sequence sequence{};
        bool fresh = true, rising = true;
        const bool read = Run(
            program_, Row{0, 1, 1, false, 0}, false,
            [&](const Row& row, const std::uint8_t* after) {
                consider(row);
                // The first row seeds `low`; taking the minimum with its initial 0 would give 0
                // for every sequence.
                if (fresh) {
                    sequence.low = row.address;
                    sequence.last = row;
                    fresh = false;
                }
                // `last` still holds the highest address so far, so a single step down clears this
                // for the rest of the sequence.
                rising = rising && row.address >= sequence.last.address;
                if (SortsAfter(row, sequence.last))
                    sequence.last = row;
                sequence.low = std::min(sequence.low, row.address);
                // Rows 0, 32, 64 and so on of the sequence are marked. As the first is included,
                // an ordinary row at the start gives a rising sequence at least one mark.
                if (rising && !row.endSequence &&
                    (row.index - sequence.firstIndex) % kRowsApart == 0)
                    sequence.marks.push_back({after, row});
                return true;
            },
            [&](const std::uint8_t* start, std::uint64_t nextIndex) {
                sequence.start = start;
                // Rows found by address only where the addresses never fall.
                if (!rising)
                    sequence.marks.clear();
                if (!last || SortsAfter(sequence.last, *last))
                    last = sequence.last;
                sequences_.push_back(std::move(sequence));
                sequence = Sequence{};
                sequence.firstIndex = nextIndex;
                fresh = true;
                rising = true;
            });
        if (!read || !last) {
            // summarised_ stays false, so a later Find reads the program again; entries left from
            // this pass would then be doubled.
            sequences_.clear();
            return Result::Unsupported;
        }
        last_ = *last;
        summarised_ = true;
    } else {
        // Sequences stand in program order, not by address, so the search cannot stop at the first
        // that fits.
        for (const Sequence& sequence : sequences_) {
            if (sequence.low > pc)
                continue;
            if (sequence.last.address <= pc) {
                consider(sequence.last);  // every row of it lies at or below pc
                continue;
            }
            // From the last mark at or below pc: in a sequence whose addresses never fall, the
            // rows before it come earlier in libdw's order, and those past pc end the search.
            const auto mark = std::upper_bound(
                sequence.marks.begin(), sequence.marks.end(), pc,
                [](Dwarf_Addr value, const Mark& m) { return value < m.row.address; });
            // With marks at 0x100, 0x180 and 0x200 and a pc of 0x1c0, upper_bound lands on 0x200
            // and the mark before it, 0x180, is used.
            const bool marked = mark != sequence.marks.begin();
            const std::uint8_t* from = sequence.start;
            Row row{0, 1, 1, false, sequence.firstIndex};
            if (marked) {
                const Mark& at = *(mark - 1);
                // The marked row may itself be the answer, and the run resumes after it without
                // handing it over again.
                consider(at.row);
                from = at.after;
                row = at.row;
                row.index += 1;
            }
            // Without marks the addresses may fall again, so a row past pc proves nothing and the
            // sequence is run to its end.
            const bool rising = !sequence.marks.empty();
            const bool read = Run(
                from, row, true,
                [&](const Row& next, const std::uint8_t*) {
                    if (rising && next.address > pc)
                        return false;
                    consider(next);
                    return true;
                },
                [](const std::uint8_t*, std::uint64_t) {});
            if (!read)
                return Result::Unsupported;
        }
    }
    if (!best)
        return Result::Unsupported;  // below every row: libdw's answer is not this reader's
    // With rows at 0x100 and 0x108 and an end at 0x110, a pc of 0x10c gets the row at 0x108, while
    // 0x118 gets the end and so None, unless another sequence has a later row at or below it.
    if (best->endSequence || best->index == last_.index)
        return Result::None;
    auto path = File(best->file);
    // The line register is 64 bits wide and signed, so a program can move it outside what out.line
    // holds.
    if (!path || best->line < 0 || best->line > INT32_MAX)
        return Result::Unsupported;
    out.file = std::move(*path);
    out.line = static_cast<int>(best->line);
    return Result::Found;
}

std::optional<std::string> LineTable::File(std::uint64_t index) const {
    if (index >= files_.size())
        return std::nullopt;
    const FileEntry& entry = files_[index];
    // An absolute path stands alone; joining it to its directory would spoil it.
    if (entry.path.starts_with('/'))
        return std::string(entry.path);
    const std::string_view directory = directories_[entry.directory];
    std::string path;
    path.reserve(directory.size() + 1 + entry.path.size());
    path += directory;
    path += '/';
    path += entry.path;
    return path;
}

}  // namespace core::detail
