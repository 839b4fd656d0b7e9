// runtime::MetadataResult: the answer of Runtime::SupplyMetadata, an integer code.
//
//   0 OK                      accepted
//   1 BAD_IMAGE               not a metadata image, or a damaged one
//   2 NOT_PRECOMPILED_MODULE  names no precompiled module of this process
//   3 IMAGE_MISMATCH          does not describe the module's exports (consistent: exactly;
//                             superset: at least all of them)
//   4 ALREADY_SUPPLIED        the module already has its metadata
//   5 UNKNOWN_MODE            the mode is neither 0 (consistent) nor 1 (superset)
#pragma once

#include <string>

namespace runtime {

enum class MetadataResult : int {
    Ok = 0,
    BadImage = 1,
    NotPrecompiledModule = 2,
    ImageMismatch = 3,
    AlreadySupplied = 4,
    UnknownMode = 5,
};

enum class MetadataMode : int { Consistent = 0, Superset = 1 };

// The symbolic name of a code: "OK", "BAD_IMAGE", ...; "UNKNOWN_RESULT(<n>)" for any other.
std::string MetadataResultName(int code);
inline std::string MetadataResultName(MetadataResult code) {
    return MetadataResultName(static_cast<int>(code));
}

}  // namespace runtime
