#pragma once

#include <stdexcept>
#include <string>

// Every failure of reading or writing a bitmap file. The message names the file
// and the reason, e.g. "'x.bmp' is not a bitmap file".
class EBmpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A pixel block that cannot be allocated; the message names the size.
class EBitmapAllocError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
