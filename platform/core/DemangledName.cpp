#include "core/DemangledName.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {
namespace {

// The scanner walks a demangled name item by item: a bracketed group ("<...>", "(...)", "[...]",
// "{...}") is one item, and so are "(anonymous namespace)" and an operator name, whose
// characters ("operator<", "operator()") would otherwise read as brackets.

constexpr int kMaxNesting = 64;

bool IsIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

bool StartsWithAt(std::string_view s, std::size_t i, std::string_view prefix) {
    return i <= s.size() && s.substr(i).starts_with(prefix);
}

bool IsWordAt(std::string_view s, std::size_t i, std::string_view word) {
    return StartsWithAt(s, i, word) && (i == 0 || !IsIdentChar(s[i - 1])) &&
           (i + word.size() == s.size() || !IsIdentChar(s[i + word.size()]));
}

std::size_t SkipItem(std::string_view s, std::size_t i, int depth);

char Closer(char open) {
    switch (open) {
        case '<':
            return '>';
        case '(':
            return ')';
        case '[':
            return ']';
        default:
            return '}';
    }
}

// From the opening bracket at i to one past its closer (or the end of an unbalanced text).
std::size_t SkipGroup(std::string_view s, std::size_t i, int depth) {
    if (depth > kMaxNesting)
        return s.size();
    const char close = Closer(s[i]);
    const bool angle = s[i] == '<';
    std::size_t j = i + 1;
    while (j < s.size()) {
        const char c = s[j];
        if (c == close)
            return j + 1;
        // An unbalanced angle bracket (a comparison the demangler left bare) ends at the
        // enclosing group's closer rather than swallowing it.
        if (angle && (c == ')' || c == ']' || c == '}'))
            return j;
        j = SkipItem(s, j, depth + 1);
    }
    return s.size();
}

// From "operator" at i to the end of the operator's name; for a conversion operator, to the
// '(' of its parameter list.
std::size_t SkipOperator(std::string_view s, std::size_t i, int depth) {
    static constexpr std::string_view kSymbols[] = {
        "<=>", "<<=", ">>=", "->*", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "++",
        "--",  "+=",  "-=",  "*=",  "/=", "%=", "&=", "|=", "^=", "->", "()", "[]", "+",
        "-",   "*",   "/",   "%",   "^",  "&",  "|",  "~",  "!",  "=",  "<",  ">",  ","};
    std::size_t j = i + 8;
    while (j < s.size() && s[j] == ' ')
        ++j;
    if (j >= s.size())
        return j;
    if (IsWordAt(s, j, "new") || IsWordAt(s, j, "delete")) {
        j += s[j] == 'n' ? 3 : 6;
        if (StartsWithAt(s, j, "[]"))
            j += 2;
        return j;
    }
    if (StartsWithAt(s, j, "\"\"")) {  // a literal operator: operator"" _suffix
        j += 2;
        while (j < s.size() && s[j] == ' ')
            ++j;
        while (j < s.size() && IsIdentChar(s[j]))
            ++j;
        return j;
    }
    for (auto symbol : kSymbols) {
        if (StartsWithAt(s, j, symbol)) {
            j += symbol.size();
            // "operator< <int>": the space only keeps the template arguments apart.
            if (StartsWithAt(s, j, " <"))
                ++j;
            return j;
        }
    }
    // A conversion operator names a type: it runs up to the parameter list.
    while (j < s.size() && s[j] != '(' && s[j] != ')' && s[j] != ',')
        j = SkipItem(s, j, depth + 1);
    return j;
}

std::size_t SkipItem(std::string_view s, std::size_t i, int depth) {
    if (depth > kMaxNesting)
        return s.size();
    if (StartsWithAt(s, i, "(anonymous namespace)"))
        return i + 21;
    if (IsWordAt(s, i, "operator"))
        return SkipOperator(s, i, depth);
    switch (s[i]) {
        case '<':
        case '(':
        case '[':
        case '{':
            return SkipGroup(s, i, depth);
        default:
            return i + 1;
    }
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Splits at `separator` where it stands outside every group.
std::vector<std::string_view> SplitTopLevel(std::string_view s, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0, i = 0;
    while (i < s.size()) {
        if (StartsWithAt(s, i, separator)) {
            parts.push_back(s.substr(start, i - start));
            i += separator.size();
            start = i;
        } else {
            i = SkipItem(s, i, 0);
        }
    }
    parts.push_back(s.substr(start));
    return parts;
}

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// "std::basic_string<char, std::char_traits<char>, std::allocator<char> >" reads "std::string",
// and likewise for string_view; other arguments keep the long form.
void ShortenStrings(std::string& s) {
    struct Alias {
        std::string_view prefix, alias;
    };
    static constexpr Alias kAliases[] = {{"std::basic_string<", "std::string"},
                                         {"std::basic_string_view<", "std::string_view"}};
    for (const auto& [prefix, alias] : kAliases) {
        std::size_t at = 0;
        while ((at = s.find(prefix, at)) != std::string::npos) {
            if (at > 0 && (IsIdentChar(s[at - 1]) || s[at - 1] == ':')) {
                at += prefix.size();
                continue;
            }
            const std::size_t open = at + prefix.size() - 1;
            const std::size_t end = SkipGroup(s, open, 0);
            if (end > s.size() || s[end - 1] != '>')
                break;
            bool defaults = true;
            auto args = SplitTopLevel(std::string_view(s).substr(open + 1, end - open - 2), ",");
            for (std::size_t k = 0; k < args.size(); ++k) {
                auto arg = Trim(args[k]);
                defaults &=
                    k == 0 ? arg == "char"
                           : (arg == "std::char_traits<char>" || arg == "std::allocator<char>");
            }
            if (defaults) {
                s.replace(at, end - at, alias);
                at += alias.size();
                // The demangler's "> >" only kept the closers apart.
                if (StartsWithAt(s, at, " >"))
                    s.erase(at, 1);
            } else {
                at = open + 1;
            }
        }
    }
}

std::string Normalise(std::string_view raw) {
    std::string s(raw);
    // ABI tags ("name[abi:cxx11]") and inline namespaces of the standard library are noise.
    for (std::size_t at = s.find("[abi:"); at != std::string::npos; at = s.find("[abi:", at)) {
        const std::size_t end = s.find(']', at);
        if (end == std::string::npos)
            break;
        s.erase(at, end + 1 - at);
    }
    ReplaceAll(s, "std::__cxx11::", "std::");
    ReplaceAll(s, "std::__1::", "std::");
    ReplaceAll(s, "std::__n4861::", "std::");  // where GCC keeps std::coroutine_handle
    ShortenStrings(s);
    return s;
}

void ParseFunction(std::string_view s, StackFrame& frame, int depth) {
    std::size_t nameStart = 0;
    std::size_t i = 0;
    std::string_view name = s, params;
    bool hasParams = false;
    while (i < s.size()) {
        if (s[i] == ' ') {
            nameStart = i + 1;  // what came before was the return type
            ++i;
            continue;
        }
        if (s[i] != '(' || StartsWithAt(s, i, "(anonymous namespace)")) {
            i = SkipItem(s, i, 0);
            continue;
        }
        const std::size_t end = SkipGroup(s, i, 0);
        if (Trim(s.substr(0, i)).ends_with("decltype")) {  // part of the return type
            i = end;
            continue;
        }
        if (StartsWithAt(s, end, "::")) {  // "f()::{lambda()#1}": a scope, not the parameters
            i = end;
            continue;
        }
        auto inner =
            Trim(s.substr(i + 1, end - i - (end <= s.size() && s[end - 1] == ')' ? 2 : 1)));
        if (!inner.empty() && (inner[0] == '*' || inner[0] == '&') && depth < 8) {
            // "void (*ns::f(int))(char)": f returns a function pointer.
            while (!inner.empty() && (inner[0] == '*' || inner[0] == '&' || inner[0] == ' '))
                inner.remove_prefix(1);
            ParseFunction(inner, frame, depth + 1);
            return;
        }
        name = s.substr(nameStart, i - nameStart);
        params = inner;
        hasParams = true;
        break;
    }
    if (!hasParams)
        name = s.substr(std::min(nameStart, s.size()));

    auto parts = SplitTopLevel(Trim(name), "::");
    frame.method = std::string(Trim(parts.back()));
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
        if (k > 0)
            frame.declaringType += "::";
        frame.declaringType += Trim(parts[k]);
    }
    if (!hasParams || params.empty() || params == "void")
        return;
    for (auto param : SplitTopLevel(params, ",")) {
        if (auto type = Trim(param); !type.empty())
            frame.parameterTypes.emplace_back(type);
    }
}

}  // namespace

StackFrame DemangledName::Parse(std::string_view demangled) {
    std::string text = Normalise(demangled);
    std::string_view s = text;
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string_view prefix : {"non-virtual thunk to ", "virtual thunk to ",
                                        "covariant return thunk to ", "transaction clone for "}) {
            if (s.starts_with(prefix)) {
                s.remove_prefix(prefix.size());
                stripped = true;
            }
        }
    }
    StackFrame frame;
    ParseFunction(Trim(s), frame, 0);
    // A coroutine's body is a function of its frame, "f(f(int)::_ZN1fEi.Frame*)"; it reads as
    // the coroutine itself, f(int).
    if (frame.parameterTypes.size() == 1 && frame.parameterTypes[0].ends_with(".Frame*")) {
        const std::string_view param = frame.parameterTypes[0];
        if (const auto scope = param.rfind("::_Z"); scope != std::string_view::npos) {
            StackFrame coroutine;
            ParseFunction(Trim(param.substr(0, scope)), coroutine, 0);
            if (coroutine.method == frame.method && coroutine.declaringType == frame.declaringType)
                frame.parameterTypes = std::move(coroutine.parameterTypes);
        }
    }
    return frame;
}

}  // namespace core
