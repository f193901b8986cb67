// Tests decide on failures the way callers do: by the kind of QuimbrelError.
#pragma once

#include <optional>
#include <utility>

#include "platform/Error.h"

// The kind of the QuimbrelError that `f` throws; empty when it returns. Any other
// exception passes through (and fails the test).
template <class F> std::optional<ErrorKind> ThrownKind(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const QuimbrelError& e) {
        return e.Kind();
    }
    return std::nullopt;
}
