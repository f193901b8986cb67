// The run time's text-to-integer conversion, as the grid-size box uses it.
#pragma once

#include <cstdint>
#include <string>

// Converts `text` to a signed 32-bit integer. Accepted, after any leading space
// characters (tabs are not skipped):
//   - an optional "+" or "-" and one or more decimal digits, within
//     -2147483648 .. 2147483647 (leading zeros are still decimal);
//   - without a sign, one of the prefixes "$", "x", "X", "0x", "0X" and
//     hexadecimal digits in either case, at most 8 of them after the leading
//     zeros, taken as a 32-bit two's-complement pattern ("$FFFFFFFF" is -1).
// Nothing may follow the digits. Anything else throws QuimbrelError (Value) with
// the message "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& text);
