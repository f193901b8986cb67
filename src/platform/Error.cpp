/*
 * Builds message texts: Quoted adds quotes without escaping any inside, and FileError joins the
 * quoted name and the reason with a colon.
 */
#include "platform/Error.h"

std::string Quoted(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    quoted += text;
    quoted += '\'';
    return quoted;
}

QuimbrelError FileError(ErrorKind kind, std::string_view file, std::string_view reason,
                        int systemError) {
    std::string message = Quoted(file);
    message += ": ";
    message += reason;
    return {kind, message, systemError};
}
