// runtime::ModuleRefusal: why the runtime refused a module image before any of its code ran,
// in a form a tool can name without parsing the message. A value type.
//
//   if (auto refusal = runtime::Runtime::Instance().LastRefusal())
//       if (refusal->kind == runtime::ModuleRefusal::Kind::UntrustedKey) say(refusal->keyId);
#pragma once

#include <string>

namespace runtime {

struct ModuleRefusal {
    enum class Kind {
        NotSigned,      // the image carries no signature trailer
        NoTrustedKeys,  // no key is trusted, so every signed image is refused
        UntrustedKey,   // signed by a key that is not among the trusted ones
        BadSignature,   // signed by a trusted key, but the bytes were altered after signing
        CorruptImage,   // not a module image this runtime can read (BadImageError)
    };
    Kind kind = Kind::CorruptImage;
    // The signer's 16-digit key id, when the image names one.
    std::string keyId;
    // The error's own text, as the runtime throws it.
    std::string message;
};

}  // namespace runtime
