#pragma once

#include <string>

#include "platform/Error.h"

// Every failure of reading or writing a bitmap file. The message names the file
// and the reason, e.g. "'x.bmp' is not a bitmap file".
class EBmpError : public QuimbrelError {
public:
    using QuimbrelError::QuimbrelError;
    explicit EBmpError(const std::string& message) : QuimbrelError(ErrorKind::Malformed, message) {}
};

// A pixel block that cannot be allocated; the message names the size.
class EBitmapAllocError : public QuimbrelError {
public:
    using QuimbrelError::QuimbrelError;
    explicit EBitmapAllocError(const std::string& message)
        : QuimbrelError(ErrorKind::Value, message) {}
};
