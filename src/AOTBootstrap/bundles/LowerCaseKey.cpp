#include "AOTBootstrap/bundles/LowerCaseKey.h"

namespace aot {

LowerCaseKey::LowerCaseKey(std::string_view text) {
    char* out = inline_;
    if (text.size() > kInline) {
        heap_.resize(text.size());
        out = heap_.data();
    }
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = Fold(text[i]);
    view_ = std::string_view(out, text.size());
}

bool LowerCaseKey::EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

}  // namespace aot
