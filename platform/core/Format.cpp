/*
 * Expands format texts such as "{0,8:F2}" by .NET's rules. The parser copies literal text, finds
 * the items and hands each one's specifier to its argument, which appends itself to the output;
 * padding follows once the length is known. Numbers that need rounding or layout are first loaded
 * into a decimal digit string, rounded there and then written by one of the fixed, scientific,
 * general or custom writers; plain and zero-padded integers skip that step. Bad format text throws
 * FormatError from deep inside, and the public entry points keep half-built output from the
 * caller.
 */
#include "core/Format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/Error.h"

namespace core {
namespace {

// .NET's limits for an item's index and alignment.
constexpr std::size_t kItemLimit = 1000000;
// Precision beyond this is refused rather than allocated.
constexpr int kMaxPrecision = 100;
// Significant digits a floating value carries into "P" and custom formats, as .NET does.
constexpr int kDoubleCustomDigits = 15;
constexpr int kFloatCustomDigits = 7;

// Quotes at most the first 200 bytes of the format text, so a huge one does not flood the message.
[[noreturn]] void Fail(std::string_view what, std::string_view format) {
    std::string message = "format text ";
    message += '"';
    message.append(format.substr(0, 200));
    message += "\": ";
    message += what;
    throw FormatError(message);
}

// A decimal number 0.d1d2...dn x 10^scale, digits without leading zeros. Zero has no digits.
struct Decimal {
    // Fixed text at the largest precision needs at most 309 integer digits and 101 after the
    // point, which fits.
    static constexpr int kCapacity = 800;
    char digits[kCapacity];
    int count = 0;
    // Where the point sits: 12.5 is "125" with scale 2, and 0.05 is "5" with scale -1.
    int scale = 0;
    // Kept for a zero as well, so a small negative value that rounds away still shows its sign in
    // the standard forms.
    bool negative = false;

    bool IsZero() const { return count == 0; }
    void TrimTrailingZeros() {
        while (count > 0 && digits[count - 1] == '0')
            --count;
        // Zero has one form, no digits and scale 0; the writers rely on that.
        if (count == 0)
            scale = 0;
    }
    // Keeps `keep` digits (counted from the first), rounding half up on the digit string.
    void RoundAt(int keep) {
        // The first digit lies beyond the place after the rounding digit, so the value is below
        // half a unit and becomes zero.
        if (keep < 0) {
            count = 0;
            scale = 0;
            return;
        }
        if (keep >= count)
            return;
        // `keep` is below `count` here, so this digit exists. With `keep` 0 it is the first one:
        // 0.6 rounded to a whole number is "6" with scale 0 and becomes "1" with scale 1.
        bool up = digits[keep] >= '5';
        count = keep;
        if (up) {
            // The carry runs left over the nines, which become dropped zeros. 9.96 to one decimal
            // is "996" with scale 1 and keep 2: both nines go, leaving "1" with scale 2, that is
            // 10.
            int i = count - 1;
            while (i >= 0 && digits[i] == '9')
                --i;
            if (i < 0) {
                digits[0] = '1';
                count = 1;
                ++scale;
            } else {
                ++digits[i];
                count = i + 1;
            }
        }
        TrimTrailingZeros();
    }
};

// Loads the text of std::to_chars (fixed "123.45" or scientific "1.2345e+02", no sign).
void LoadChars(Decimal& d, const char* first, const char* last) {
    d.count = 0;
    int intDigits = 0;
    bool seenPoint = false;
    int leadingFractionZeros = 0;
    int exponent = 0;
    for (const char* p = first; p < last; ++p) {
        char c = *p;
        if (c == '.') {
            seenPoint = true;
        } else if (c == 'e') {
            // from_chars accepts a minus but no plus, so a plus is stepped over.
            std::from_chars(p + (p[1] == '+' ? 2 : 1), last, exponent);
            break;
        } else if (d.count == 0 && c == '0') {
            // Zeros before the first significant digit are not stored; those after the point push
            // the scale down instead.
            if (seenPoint)
                ++leadingFractionZeros;
        } else {
            // A digit past the capacity is dropped but still counted below, so the scale stays
            // right.
            if (d.count < Decimal::kCapacity)
                d.digits[d.count++] = c;
            if (!seenPoint)
                ++intDigits;
        }
    }
    if (d.count == 0) {
        d.scale = 0;
        return;
    }
    // "0.0012" has two leading fraction zeros and gives "12" with scale -2; "1.2345e+02" gives 1 +
    // 2 = 3, that is 123.45.
    d.scale = (intDigits > 0 ? intDigits : -leadingFractionZeros) + exponent;
    d.TrimTrailingZeros();
}

// The exponent of the lowest set bit of a finite non-zero double: |v| = odd x 2^result.
int LowestBitExponent(double v) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    int biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    // Normal numbers have a leading one bit that is not stored; subnormals (biased exponent 0)
    // have none and share the exponent -1074.
    if (biased != 0)
        mantissa |= std::uint64_t{1} << 52;
    int base = biased != 0 ? biased - 1075 : -1074;
    // 0.375 is 3 x 2^-3 and gives -3. A zero would have no set bit, so the caller handles it
    // first.
    return base + std::countr_zero(mantissa);
}

// `v` rounded to `precision` digits (significant, or after the point), ties away from zero on
// the exact value. std::to_chars rounds ties to even, so it prints one digit more; only a
// '5' there needs a second look at whether the value is exactly half way.
void LoadRounded(Decimal& d, double v, int precision, bool significant) {
    // Taken before the zero test, so that -0.0 keeps its sign.
    d.negative = std::signbit(v);
    v = std::fabs(v);
    if (v == 0) {
        d.count = 0;
        d.scale = 0;
        return;
    }
    const auto form = significant ? std::chars_format::scientific : std::chars_format::fixed;
    char buffer[1200];
    // In scientific form the precision counts digits after the first, so `precision` already
    // prints one digit more than wanted; fixed form needs the + 1. A significant precision must be
    // at least 1, since the reprint at the end subtracts one.
    int extra = significant ? precision : precision + 1;
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v, form, extra);
    const char* last = r.ptr;
    if (significant)
        last = std::find(buffer, r.ptr, 'e');
    // Any other extra digit settles the direction by itself. A '5' may be exact, or may itself
    // have been rounded from slightly below or above.
    if (last[-1] != '5') {
        LoadChars(d, buffer, r.ptr);
        d.RoundAt(significant ? precision : d.scale + precision);
        return;
    }
    bool tie;
    int lowest = LowestBitExponent(v);
    if (!significant) {
        // Half way means v x 10^(precision + 1) is an odd integer, which needs the lowest bit at
        // exactly that negative power. 0.125 with two decimals has its lowest bit at -3, a tie,
        // and gives 0.13. The double nearest 2.675 has far lower bits, so it is no tie and gives
        // 2.67.
        tie = lowest == -(precision + 1);
    } else {
        int exponent = 0;
        std::from_chars(last + (last[2] == '+' ? 2 : 1), r.ptr, exponent);
        // The power of ten of the extra digit: for 2.5 at one digit the text is "2.5e+00" and this
        // is 0 - 1 = -1.
        int lastDigitPower = exponent - precision;
        if (lowest < 0) {
            // The fixed case's bit test, applied to a value with a fraction: 2.5 has its lowest
            // bit at -1 too, so it is a tie and gives 3.
            tie = lastDigitPower == lowest;
        } else if (lastDigitPower < 0) {
            tie = false;
        } else {
            // An integral value: its exact digits beyond the printed ones must all be zero.
            char exact[400];
            auto e = std::to_chars(exact, exact + sizeof exact, v, std::chars_format::fixed, 0);
            // Skips the digits already printed. At one significant digit, 25 leaves nothing and is
            // a tie, giving 30; 251 leaves "1", so it lies above half way and must not be treated
            // as one.
            const char* rest = exact + precision + 1;
            const char* end = e.ptr;
            tie = rest >= end || std::all_of(rest, end, [](char c) { return c == '0'; });
        }
    }
    if (tie) {
        LoadChars(d, buffer, r.ptr);
        d.RoundAt(significant ? precision : d.scale + precision);  // the '5' rounds up
        return;
    }
    // Away from a tie the rounding mode makes no difference, so to_chars can print the wanted
    // length directly.
    r = std::to_chars(buffer, buffer + sizeof buffer, v, form,
                      significant ? precision - 1 : precision);
    LoadChars(d, buffer, r.ptr);
}

// Loads the fewest digits that read back as the same value. A float must be printed as a float:
// 0.1f widened to double would need "0.10000000149011612".
void LoadShortest(Decimal& d, double v, bool single) {
    d.negative = std::signbit(v);
    v = std::fabs(v);
    char buffer[64];
    auto r = single
                 ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v),
                                 std::chars_format::scientific)
                 : std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
    LoadChars(d, buffer, r.ptr);
}

// Trailing zeros move into the scale: 1200 becomes "12" with scale 4.
void LoadInteger(Decimal& d, std::uint64_t magnitude, bool negative) {
    d.negative = negative;
    d.count = d.scale = 0;
    if (magnitude == 0)
        return;
    auto r = std::to_chars(d.digits, d.digits + 24, magnitude);
    d.count = d.scale = static_cast<int>(r.ptr - d.digits);
    d.TrimTrailingZeros();
}

// A number's text, built on the stack and appended once. Big enough for any fixed,
// scientific or general form of a double at the largest precision.
class Chars {
  public:
    // There is no bounds check; the room rests on ParseStandard's limit of 100. "N100" of the
    // largest double takes a sign, 309 digits, 102 commas, a point and 100 decimals, 513
    // characters. Custom formats have no such limit and write to the string instead.
    void operator+=(char c) { *end_++ = c; }
    void append(const char* first, const char* last) {
        std::memcpy(end_, first, static_cast<std::size_t>(last - first));
        end_ += last - first;
    }
    void AppendTo(std::string& out) const {
        out.append(buffer_, static_cast<std::size_t>(end_ - buffer_));
    }

  private:
    char buffer_[1100];
    // Points into this object's own buffer, so the writers take a Chars by reference.
    char* end_ = buffer_;
};

// Places outside the stored digits read as '0' on both sides, which gives the writers their
// padding and the zeros after a point.
char DigitAt(const Decimal& d, int i) {
    return i >= 0 && i < d.count ? d.digits[i] : '0';
}

// Integer part (grouped by three when asked), then `fraction` digits after a point.
template <class Out>
void AppendFixed(Out& out, const Decimal& d, int fraction, bool grouped) {
    if (d.negative)
        out += '-';
    // A value below 1 still shows one integer digit. The digits must already be rounded, since
    // whatever lies past `fraction` is just left out.
    int intDigits = std::max(d.scale, 1);
    for (int i = 0; i < intDigits; ++i) {
        out += d.scale <= 0 ? '0' : DigitAt(d, i);
        int left = intDigits - 1 - i;
        // 1234567 gets its commas where 6 and 3 digits are left.
        if (grouped && left > 0 && left % 3 == 0)
            out += ',';
    }
    if (fraction > 0) {
        out += '.';
        // For 0.05 the scale is -1, so the two decimals are read at -1 and 0: '0' and '5'.
        for (int i = 0; i < fraction; ++i)
            out += DigitAt(d, d.scale + i);
    }
}

template <class Out>
void AppendExponent(Out& out, int exponent, char letter, int minDigits) {
    out += letter;
    out += exponent < 0 ? '-' : '+';
    char buffer[16];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, std::abs(exponent));
    // Pads the exponent: 4 with three digits is "E+004".
    for (int n = static_cast<int>(r.ptr - buffer); n < minDigits; ++n)
        out += '0';
    out.append(buffer, r.ptr);
}

// One digit, a point and `fraction` digits, then the exponent.
template <class Out>
void AppendScientific(Out& out, const Decimal& d, int fraction, char letter, int minExp) {
    if (d.negative)
        out += '-';
    out += DigitAt(d, 0);
    if (fraction > 0) {
        out += '.';
        for (int i = 1; i <= fraction; ++i)
            out += DigitAt(d, i);
    }
    // One digit stands before the point, so the exponent is one less than the scale: 12.5 has
    // scale 2 and exponent 1. A zero shows exponent 0, not -1.
    AppendExponent(out, d.IsZero() ? 0 : d.scale - 1, letter, minExp);
}

// .NET's "G": fixed while the exponent is within [-5, maxDigits), else scientific.
template <class Out>
void AppendGeneral(Out& out, const Decimal& d, int maxDigits, char letter) {
    if (d.negative)
        out += '-';
    // A zero is laid out as one integer digit, which DigitAt supplies.
    int scale = d.IsZero() ? 1 : d.scale;
    // 0.0001 has scale -3 and stays fixed; 0.00001 has scale -4 and becomes 1E-05.
    bool scientific = scale > maxDigits || scale < -3;
    int pointAt = scientific ? 1 : scale;
    if (pointAt <= 0) {
        out += '0';
    } else {
        for (int i = 0; i < pointAt; ++i)
            out += DigitAt(d, i);
    }
    if (d.count > pointAt) {
        out += '.';
        // Zeros between the point and the first digit: 0.0012 has scale -2, so two of them precede
        // "12". Trailing zeros were trimmed on loading.
        for (int i = pointAt; i < 0; ++i)
            out += '0';
        for (int i = std::max(pointAt, 0); i < d.count; ++i)
            out += d.digits[i];
    }
    if (scientific)
        AppendExponent(out, d.scale - 1, letter, 2);
}

// A standard specifier: one letter and an optional precision of up to two digits.
struct Standard {
    char letter = 0;
    int precision = -1;
};

// False means the specifier is a custom format, which the caller then handles. An empty one is
// standard, with letter 0.
bool ParseStandard(std::string_view spec, Standard& s, std::string_view format) {
    if (spec.empty())
        return true;
    char c = spec[0];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
        return false;
    for (std::size_t i = 1; i < spec.size(); ++i) {
        if (spec[i] < '0' || spec[i] > '9')
            return false;
    }
    s.letter = c;
    if (spec.size() > 1) {
        // Limits the number to three digits before it is parsed, so it fits an int; "F100" passes
        // and "F101" fails below.
        if (spec.size() > 4)
            Fail("precision too large", format);
        std::from_chars(spec.data() + 1, spec.data() + spec.size(), s.precision);
        if (s.precision > kMaxPrecision)
            Fail("precision too large", format);
    }
    return true;
}

// --- custom numeric formats -----------------------------------------------------------------

// The section of a custom format that applies to a value of this sign.
std::string_view ChooseSection(std::string_view spec, bool negative, bool zero, bool& ownSign) {
    // Views into `spec`; AppendCustom compares their start addresses.
    std::string_view sections[3];
    int n = 0;
    std::size_t start = 0;
    char quote = 0;
    for (std::size_t i = 0; i < spec.size(); ++i) {
        char c = spec[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            ++i;
        } else if (c == ';' && n < 2) {
            // A quoted or escaped ';' does not split. After two splits a further ';' belongs to
            // the third section.
            sections[n++] = spec.substr(start, i - start);
            start = i + 1;
        }
    }
    sections[n++] = spec.substr(start);
    ownSign = false;
    // An empty zero or negative section falls back to the first.
    if (zero && n == 3 && !sections[2].empty())
        return sections[2];
    if (negative && n >= 2 && !sections[1].empty()) {
        // The section brings its own sign, so no minus is added: -2.5 in "0.0;(0.0)" gives
        // "(2.5)".
        ownSign = true;
        return sections[1];
    }
    return sections[0];
}

// What a section asks for, measured before output starts, because the first placeholder must
// already know how many digits follow.
struct CustomLayout {
    int intPlaceholders = 0;
    int minIntDigits = 0;  // placeholders from the first '0' of the integer part on
    int fracPlaceholders = 0;
    int minFracDigits = 0;  // up to the last '0' of the fraction
    // Set by a comma between two integer placeholders, as in "#,##0".
    bool grouped = false;
    int percents = 0;
    // Commas right before the point or at the end of the integer part; each divides the value by
    // 1000.
    int scalingCommas = 0;
};

// Quotes and escapes are skipped here just as AppendCustom skips them; the two passes must agree
// on what is a placeholder.
CustomLayout ScanCustom(std::string_view section) {
    CustomLayout l;
    bool inFraction = false;
    bool seenZero = false;
    int pendingCommas = 0;
    char quote = 0;
    for (std::size_t i = 0; i < section.size(); ++i) {
        char c = section[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        switch (c) {
            case '\'':
            case '"':
                quote = c;
                break;
            case '\\':
                ++i;
                break;
            case '0':
            case '#':
                if (inFraction) {
                    ++l.fracPlaceholders;
                    if (c == '0')
                        l.minFracDigits = l.fracPlaceholders;
                } else {
                    // A comma is undecided until what follows it is seen: another placeholder
                    // makes it grouping, a point or the end makes it scaling. "0,," therefore
                    // shows 12345678 as 12.
                    if (pendingCommas > 0 && l.intPlaceholders > 0)
                        l.grouped = true;
                    pendingCommas = 0;
                    ++l.intPlaceholders;
                    if (c == '0')
                        seenZero = true;
                    // After the first '0' a '#' also forces a digit: "#0##" needs at least three.
                    if (seenZero)
                        ++l.minIntDigits;
                }
                break;
            case '.':
                if (!inFraction) {
                    inFraction = true;
                    l.scalingCommas += pendingCommas;
                    pendingCommas = 0;
                }
                break;
            case ',':
                if (!inFraction && l.intPlaceholders > 0)
                    ++pendingCommas;
                break;
            case '%':
                ++l.percents;
                break;
            default:
                break;
        }
    }
    if (!inFraction)
        l.scalingCommas += pendingCommas;
    return l;
}

// Changes `d` in place: it scales, rounds, and then walks the section a second time to write it.
void AppendCustom(std::string& out, Decimal& d, std::string_view spec) {
    bool ownSign;
    std::string_view section = ChooseSection(spec, d.negative, d.IsZero(), ownSign);
    CustomLayout l = ScanCustom(section);
    // Multiplying by 100 and dividing by 1000 just move the point. A zero must keep scale 0, or it
    // would show extra digits.
    if (!d.IsZero())
        d.scale += 2 * l.percents - 3 * l.scalingCommas;
    d.RoundAt(d.scale + l.fracPlaceholders);
    // A value that rounds to zero may fall to the zero section.
    if (d.IsZero()) {
        std::string_view zeroSection = ChooseSection(spec, false, true, ownSign);
        // A different start means a different section, whose placeholders have to be counted anew.
        if (zeroSection.data() != section.data()) {
            section = zeroSection;
            l = ScanCustom(section);
            d.RoundAt(d.scale + l.fracPlaceholders);
        }
    }
    // A value that rounded to zero gets no minus: -0.001 in "0.00" gives "0.00", where "F2" gives
    // "-0.00".
    if (d.negative && !ownSign && !d.IsZero())
        out += '-';

    // 42 in "00000" shows five digits. 0.05 in "#.##" shows none and gives ".05".
    int intDigits = std::max(d.scale, l.minIntDigits);  // digits the integer part shows
    int fracShown = l.fracPlaceholders;
    // Drops trailing zeros that only a '#' asked for: 1.5 in "0.0##" shows one decimal.
    while (fracShown > l.minFracDigits && DigitAt(d, d.scale + fracShown - 1) == '0')
        --fracShown;

    auto intDigit = [&](int i) {  // i-th shown integer digit, left to right
        // Negative for the padding zeros: 42 shown with five digits starts at 2 - 5 = -3.
        int index = d.scale - intDigits + i;
        return index < 0 ? '0' : DigitAt(d, index);
    };
    auto emitIntDigit = [&](int i) {
        out += intDigit(i);
        int left = intDigits - 1 - i;
        if (l.grouped && left > 0 && left % 3 == 0)
            out += ',';
    };

    int intSeen = 0, fracSeen = 0;
    int nextInt = 0;  // next integer digit to emit
    bool inFraction = false;
    char quote = 0;
    for (std::size_t i = 0; i < section.size(); ++i) {
        char c = section[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else {
                out += c;
            }
            continue;
        }
        switch (c) {
            case '\'':
            case '"':
                quote = c;
                break;
            case '\\':
                if (i + 1 < section.size())
                    out += section[++i];
                break;
            case '0':
            case '#':
                if (inFraction) {
                    if (fracSeen < fracShown)
                        out += DigitAt(d, d.scale + fracSeen);
                    ++fracSeen;
                } else {
                    // 12345 in "#-##" has two digits more than placeholders, so "12" goes out
                    // before the first placeholder's own "3", giving "123-45".
                    if (intSeen == 0) {
                        // Digits beyond the placeholders go with the first one.
                        for (; nextInt < intDigits - l.intPlaceholders; ++nextInt) {
                            emitIntDigit(nextInt);
                        }
                    }
                    // With fewer digits than placeholders the first ones stay empty: 7 in "##0"
                    // has slots -2, -1 and 0, and only the last writes.
                    int slot = intSeen - (l.intPlaceholders - intDigits);
                    if (slot >= 0 && nextInt < intDigits)
                        emitIntDigit(nextInt++);
                    ++intSeen;
                }
                break;
            case '.':
                if (!inFraction) {
                    inFraction = true;
                    // No point without a decimal behind it: 3 in "0.#" gives "3".
                    if (fracShown > 0)
                        out += '.';
                }
                break;
            // Its effect is already in the layout, so it prints nothing.
            case ',':
                break;
            default:
                // Literal text, including '%', whose factor of 100 was applied above.
                out += c;
                break;
        }
    }
}

// --- numbers --------------------------------------------------------------------------------

// "0", "00", "000"...: the custom form the game code writes most, a zero-padded integer.
bool IsZeroPadding(std::string_view spec) {
    return !spec.empty() && spec.find_first_not_of('0') == std::string_view::npos;
}

// `digits` is a minimum that does not count the sign: -5 with 3 gives "-005".
void AppendPadded(std::string& out, std::uint64_t magnitude, bool negative, std::size_t digits) {
    char buffer[24];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    if (negative)
        out += '-';
    std::size_t n = static_cast<std::size_t>(r.ptr - buffer);
    if (n < digits)
        out.append(digits - n, '0');
    out.append(buffer, r.ptr);
}

// Takes the value twice: `magnitude` and `negative` for decimal forms, and `raw`, its two's
// complement bits, for hexadecimal. `width` is the argument's size in bytes.
void AppendInteger(std::string& out, std::uint64_t magnitude, bool negative, std::uint64_t raw,
                   int width, std::string_view spec, std::string_view format) {
    if (spec.empty()) {
        AppendPadded(out, magnitude, negative, 0);
        return;
    }
    Standard s;
    Decimal d;
    if (!ParseStandard(spec, s, format)) {
        // A zero padding rounds nothing, so it needs no decimal form.
        if (IsZeroPadding(spec)) {
            AppendPadded(out, magnitude, negative, spec.size());
            return;
        }
        LoadInteger(d, magnitude, negative);
        AppendCustom(out, d, spec);
        return;
    }
    const char letter = s.letter;
    const bool general = letter == 'G' || letter == 'g';
    if (letter == 'D' || letter == 'd' || letter == 'R' || letter == 'r' ||
        (general && s.precision <= 0)) {
        AppendPadded(out, magnitude, negative,
                     letter == 'D' || letter == 'd' ? std::max(s.precision, 0) : 0);
        return;
    }
    if (letter == 'X' || letter == 'x') {
        std::uint64_t bits = raw;
        // Cuts off the sign extension, so a four-byte -1 gives "FFFFFFFF". Eight bytes need no
        // mask, and a shift by 64 would be undefined.
        if (width < 8)
            bits &= (std::uint64_t{1} << (8 * width)) - 1;
        char buffer[24];
        auto r = std::to_chars(buffer, buffer + sizeof buffer, bits, 16);
        if (letter == 'X') {
            for (char* p = buffer; p < r.ptr; ++p) {
                if (*p >= 'a')
                    *p = static_cast<char>(*p - 'a' + 'A');
            }
        }
        for (int n = static_cast<int>(r.ptr - buffer); n < s.precision; ++n)
            out += '0';
        out.append(buffer, r.ptr);
        return;
    }
    LoadInteger(d, magnitude, negative);
    Chars chars;
    switch (letter) {
        case 'G':
        case 'g':
            // "G2" of 1234 keeps "12" with scale 4; that exceeds 2, so the result is "1.2E+03".
            d.RoundAt(s.precision);
            AppendGeneral(chars, d, s.precision, letter == 'G' ? 'E' : 'e');
            break;
        case 'F':
        case 'f':
        case 'N':
        case 'n':
            // An integer has no digits after the point, so nothing needs rounding first.
            AppendFixed(chars, d, s.precision < 0 ? 2 : s.precision,
                        letter == 'N' || letter == 'n');
            break;
        case 'E':
        case 'e': {
            int fraction = s.precision < 0 ? 6 : s.precision;
            d.RoundAt(fraction + 1);
            AppendScientific(chars, d, fraction, letter, 3);
            break;
        }
        case 'P':
        case 'p': {
            // Times 100 by moving the point: 5 gives "500.00 %". A zero with scale 2 would print
            // "00".
            if (!d.IsZero())
                d.scale += 2;
            AppendFixed(chars, d, s.precision < 0 ? 2 : s.precision, true);
            chars += ' ';
            chars += '%';
            break;
        }
        default:
            Fail("unknown format specifier \"" + std::string(spec) + "\"", format);
    }
    chars.AppendTo(out);
}

void AppendFloating(std::string& out, double v, bool single, std::string_view spec,
                    std::string_view format) {
    // NaN and the infinities have no digits to lay out, so the specifier is not even parsed for
    // them.
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-Infinity" : "Infinity";
        return;
    }
    Decimal d;
    Standard s;
    if (!ParseStandard(spec, s, format)) {
        // Rounding to 15 digits first hides binary noise: 0.1 + 0.2 shows as 0.3 however many '#'
        // follow the point. A float, widened to double, gets 7.
        LoadRounded(d, v, single ? kFloatCustomDigits : kDoubleCustomDigits, true);
        AppendCustom(out, d, spec);
        return;
    }
    Chars chars;
    switch (s.letter) {
        case 0:
        case 'R':
        case 'r':
        case 'G':
        case 'g': {
            char letter = s.letter == 'g' ? 'e' : 'E';
            // "R" ignores a precision; "G" without one, or with 0, also takes the shortest form.
            if (s.precision > 0 && s.letter != 'R' && s.letter != 'r') {
                LoadRounded(d, v, s.precision, true);
                AppendGeneral(chars, d, s.precision, letter);
            } else {
                LoadShortest(d, v, single);
                // The shortest form can have more than 15 digits, and the limit grows with it:
                // 1234567890123456 stays fixed, while 1e15, one digit with scale 16, becomes
                // 1E+15.
                AppendGeneral(chars, d, std::max(d.count, single ? 7 : 15), letter);
            }
            break;
        }
        case 'F':
        case 'f':
        case 'N':
        case 'n': {
            int fraction = s.precision < 0 ? 2 : s.precision;
            // Rounds the exact binary value, with no cut to 15 digits before it.
            LoadRounded(d, v, fraction, false);
            AppendFixed(chars, d, fraction, s.letter == 'N' || s.letter == 'n');
            break;
        }
        case 'E':
        case 'e': {
            int fraction = s.precision < 0 ? 6 : s.precision;
            // One digit stands before the point, so one more significant digit is needed than
            // decimals.
            LoadRounded(d, v, fraction + 1, true);
            AppendScientific(chars, d, fraction, s.letter, 3);
            break;
        }
        case 'P':
        case 'p': {
            int fraction = s.precision < 0 ? 2 : s.precision;
            LoadRounded(d, v, single ? kFloatCustomDigits : kDoubleCustomDigits, true);
            if (!d.IsZero())
                d.scale += 2;
            // The decimals count after the shift by 100: 0.12345 is "12345" with scale 2 by now,
            // keeps four digits and gives "12.35 %".
            d.RoundAt(d.scale + fraction);
            AppendFixed(chars, d, fraction, true);
            chars += ' ';
            chars += '%';
            break;
        }
        default:
            Fail(
                "format specifier \"" + std::string(spec) + "\" does not apply to a floating value",
                format);
    }
    chars.AppendTo(out);
}

// Counts code points, so an alignment pads UTF-8 text by its characters, not its bytes.
std::size_t Characters(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Needs at least one digit at `pos` and leaves `pos` on the first character after the number.
std::size_t ParseNumber(std::string_view format, std::size_t& pos, const char* what) {
    if (pos >= format.size() || format[pos] < '0' || format[pos] > '9') {
        Fail(std::string("expected ") + what + " at offset " + std::to_string(pos), format);
    }
    std::size_t value = 0;
    while (pos < format.size() && format[pos] >= '0' && format[pos] <= '9') {
        value = value * 10 + static_cast<std::size_t>(format[pos] - '0');
        // Tested at each digit, so the value stays far from overflow however long the number is.
        if (value >= kItemLimit)
            Fail(std::string(what) + " too large", format);
        ++pos;
    }
    return value;
}

void SkipBlanks(std::string_view format, std::size_t& pos) {
    while (pos < format.size() && format[pos] == ' ')
        ++pos;
}

// On a throw `out` keeps what was written so far; the callers deal with that.
void AppendFormatUnchecked(std::string& out, std::string_view format, FormatArgs args) {
    std::size_t pos = 0;
    const std::size_t n = format.size();
    while (pos < n) {
        std::size_t brace = pos;
        while (brace < n && format[brace] != '{' && format[brace] != '}')
            ++brace;
        if (brace == n) {
            out.append(format.substr(pos));
            return;
        }
        out.append(format.substr(pos, brace - pos));
        pos = brace;
        if (format[pos] == '}') {
            // Outside an item a '}' must be doubled.
            if (pos + 1 < n && format[pos + 1] == '}') {
                out += '}';
                pos += 2;
                continue;
            }
            Fail("'}' at offset " + std::to_string(pos) + " closes no item", format);
        }
        // Tested before an item is opened, so "{{0}}" prints "{0}".
        if (pos + 1 < n && format[pos + 1] == '{') {
            out += '{';
            pos += 2;
            continue;
        }
        std::size_t itemStart = pos;
        ++pos;
        std::size_t index = ParseNumber(format, pos, "an argument index");
        SkipBlanks(format, pos);
        std::size_t width = 0;
        bool left = false;
        if (pos < n && format[pos] == ',') {
            ++pos;
            SkipBlanks(format, pos);
            if (pos < n && format[pos] == '-') {
                left = true;
                ++pos;
            }
            width = ParseNumber(format, pos, "an alignment");
            SkipBlanks(format, pos);
        }
        std::string_view spec;
        if (pos < n && format[pos] == ':') {
            std::size_t specStart = ++pos;
            // The specifier runs to the first '}', so it cannot contain a brace, not even a quoted
            // one.
            while (pos < n && format[pos] != '}') {
                if (format[pos] == '{') {
                    Fail("'{' inside the item at offset " + std::to_string(itemStart), format);
                }
                ++pos;
            }
            spec = format.substr(specStart, pos - specStart);
        }
        if (pos >= n || format[pos] != '}') {
            Fail("the item at offset " + std::to_string(itemStart) + " is not closed", format);
        }
        ++pos;
        if (index >= args.size()) {
            Fail("item {" + std::to_string(index) + "} has no argument (" +
                     std::to_string(args.size()) + " given)",
                 format);
        }
        // The value is written straight into `out`, and its start is kept so the alignment can
        // measure it afterwards.
        std::size_t valueStart = out.size();
        args[index].AppendTo(out, spec, format);
        if (width > 0) {
            std::size_t shown = Characters(std::string_view(out).substr(valueStart));
            // A value wider than its field is not cut. 42 in "{0,6}" gets four spaces inserted
            // before it; "{0,-6}" puts them behind.
            if (shown < width) {
                if (left) {
                    out.append(width - shown, ' ');
                } else {
                    out.insert(valueStart, width - shown, ' ');
                }
            }
        }
    }
}

}  // namespace

void FormatArg::AppendTo(std::string& out, std::string_view spec, std::string_view context) const {
    // Errors quote the whole format text when there is one, otherwise the specifier.
    const std::string_view format = context.empty() ? spec : context;
    switch (kind_) {
        case Kind::Null:
            // A null writes nothing, though an alignment still pads it to its width.
            return;
        case Kind::Bool:
            out += value_.b ? "True" : "False";
            return;
        case Kind::Char:
            out += value_.c;
            return;
        case Kind::Signed: {
            std::int64_t v = value_.i;
            // Negated as unsigned, since the lowest int64 has no positive counterpart.
            std::uint64_t magnitude =
                v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
            AppendInteger(out, magnitude, v < 0, static_cast<std::uint64_t>(v), width_, spec,
                          format);
            return;
        }
        case Kind::Unsigned:
            AppendInteger(out, value_.u, false, value_.u, width_, spec, format);
            return;
        case Kind::Float:
        case Kind::Double:
            // Both kinds keep their value as a double; the flag selects the float digit counts.
            AppendFloating(out, value_.d, kind_ == Kind::Float, spec, format);
            return;
        case Kind::Text:
            out.append(value_.text.data, value_.text.size);
            return;
        case Kind::Object:
            // The object writes itself and may call Format again, which is why Format guards its
            // buffer.
            value_.object.append(value_.object.self, out);
            return;
    }
}

void AppendFormat(std::string& out, std::string_view format, FormatArgs args) {
    const std::size_t before = out.size();
    try {
        AppendFormatUnchecked(out, format, args);
    } catch (...) {
        // Cuts off the partial output, so the caller's text is as it was before the call.
        out.resize(before);
        throw;
    }
}

std::string Format(std::string_view format, FormatArgs args) {
    // Built in a reused buffer, then copied once at its final size. An object's to-string
    // may format again on this thread; that inner call builds in its own string.
    thread_local std::string scratch;
    thread_local bool inUse = false;
    // The outer call's text is still half built in `scratch`; clearing it here would destroy it.
    if (inUse) {
        std::string out;
        AppendFormatUnchecked(out, format, args);
        return out;
    }
    // Lowers the flag on a throw as well; otherwise this thread would not use the buffer again.
    struct Use {
        Use() { inUse = true; }
        ~Use() { inUse = false; }
    } use;
    // Keeps the capacity, and removes what a call that threw may have left behind.
    scratch.clear();
    AppendFormatUnchecked(scratch, format, args);
    std::string out(scratch);
    // One very long text should not hold its memory for the rest of the thread's life.
    if (scratch.capacity() > 4096)
        std::string().swap(scratch);
    return out;
}

}  // namespace core
