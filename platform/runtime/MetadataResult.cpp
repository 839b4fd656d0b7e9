#include "runtime/MetadataResult.h"

namespace runtime {

std::string MetadataResultName(int code) {
    switch (static_cast<MetadataResult>(code)) {
        case MetadataResult::Ok:
            return "OK";
        case MetadataResult::BadImage:
            return "BAD_IMAGE";
        case MetadataResult::NotPrecompiledModule:
            return "NOT_PRECOMPILED_MODULE";
        case MetadataResult::ImageMismatch:
            return "IMAGE_MISMATCH";
        case MetadataResult::AlreadySupplied:
            return "ALREADY_SUPPLIED";
        case MetadataResult::UnknownMode:
            return "UNKNOWN_MODE";
    }
    return "UNKNOWN_RESULT(" + std::to_string(code) + ")";
}

}  // namespace runtime
