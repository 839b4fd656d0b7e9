/*
 * Rethrows the exception being handled and sorts it by type, which lets a catch-all block learn
 * what it caught.
 */
#include "AOTBootstrap/CaughtError.h"

#include <exception>

#include "core/Error.h"

namespace aot {

std::string CaughtError::Message() {
    try {
        // With no exception being handled, this bare throw would end the process through
        // std::terminate.
        throw;
    } catch (const core::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return NotAnException;
    }
}

std::string CaughtError::StackText() {
    try {
        throw;
    } catch (const core::Error& e) {
        return e.stackText();
    } catch (...) {
        return {};
    }
}

}  // namespace aot
