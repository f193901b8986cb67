// Text as each output shows it, for file names (bytes as the system has them)
// and messages that carry them: control characters and bytes that are not
// UTF-8 made visible and harmless, so that a name can neither drive the
// terminal nor break the document it lands in.
#pragma once

#include <string>
#include <string_view>

// For the terminal, the table and CSV: control characters (C0, DEL, C1) and
// every byte of a sequence that is not UTF-8 as \xHH; all else as it is.
std::string ShowText(std::string_view bytes);

// Bytes read as UTF-8 text, as a decoder shows them: each byte that is not
// part of a UTF-8 sequence becomes U+FFFD; control characters stay.
std::string Utf8Text(std::string_view bytes);

// For XML text and attribute values (SVG): ShowText with & < > " ' as entities.
std::string XmlText(std::string_view bytes);

// The inside of a JSON string as QJsonDocument writes one (", \, \b, \f, \n,
// \r, \t escaped, other control characters as \u00hh), and each byte that is
// not UTF-8 as \udcHH, Python's surrogateescape, so that
// os.fsencode(json.loads(...)) gives the bytes back.
std::string JsonText(std::string_view bytes);

// A CSV text cell (a file name, notes, an error; never a number): ShowText,
// then a leading ' when it begins with =, +, -, @, tab or carriage return (so
// that a spreadsheet does not run it as a formula), then quoted by RFC 4180
// when it holds a comma, a quote or a line break.
std::string CsvTextCell(std::string_view text);
