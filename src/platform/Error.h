// The one error type of the project. Every failure that reaches a user is a
// QuimbrelError: a kind, which callers decide on, and a message of one shape,
// "'FILE': reason" for a file, the value and the reason for a value.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

enum class ErrorKind {
    Malformed,   // the input breaks its format's rules
    Unsupported, // a valid input this program does not handle
    File,        // the file system refused (open, read, write, space)
    Usage,       // a command line the program cannot run
    Value,       // a value outside what an operation accepts
};

class QuimbrelError : public std::runtime_error {
public:
    QuimbrelError(ErrorKind kind, const std::string& message, int systemError = 0)
        : std::runtime_error(message), Kind_(kind), SystemError_(systemError) {}
    ErrorKind Kind() const noexcept { return Kind_; }
    // The errno of the system call that failed, for a file error that came
    // from one; 0 otherwise. Front ends that sort file errors by cause (a
    // missing file, a denied one) read it; the message already says it.
    int SystemError() const noexcept { return SystemError_; }

private:
    ErrorKind Kind_;
    int SystemError_;
};

// 'text', the way messages quote a file name or a value.
std::string Quoted(std::string_view text);

// "'FILE': reason"; `systemError` the errno behind it, if any.
QuimbrelError FileError(ErrorKind kind, std::string_view file, std::string_view reason,
                        int systemError = 0);
