// LowerCaseKey: a resource path lower-cased for lookup, without a heap allocation for the
// short paths that make up nearly every request.
//
// Folds ASCII letters only; every other byte (UTF-8 sequences included) is kept as it is, so
// a key never changes length. Holds its own copy; not copyable, since its view points into
// itself. Thread-safe: no shared state.
//
//   LowerCaseKey key("UI_Root_Login/Panel");
//   map.Find(key.view());                       // "ui_root_login/panel"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace aot {

class LowerCaseKey {
  public:
    explicit LowerCaseKey(std::string_view text);
    LowerCaseKey(const LowerCaseKey&) = delete;
    LowerCaseKey& operator=(const LowerCaseKey&) = delete;

    std::string_view view() const { return view_; }
    std::string str() const { return std::string(view_); }

    static char Fold(char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    static std::string Lower(std::string_view text) { return LowerCaseKey(text).str(); }

    // Implementation.
  private:
    static constexpr std::size_t kInline = 192;
    char inline_[kInline];
    std::string heap_;
    std::string_view view_;
};

}  // namespace aot
