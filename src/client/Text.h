// Names as the clients show them. A file name is any bytes the system
// allows: it may hold a newline, an escape sequence or bytes that are not
// UTF-8. Shown as it is, it could split a one-line message, drive the
// terminal, or make a JSON line that does not parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pxr::client {

// The UTF-8 sequence at text[at]: its length (1 to 4) with the code point in
// *codePoint, or 0 when the bytes there are no valid sequence (a stray or
// overlong byte, a surrogate, past U+10FFFF, cut short).
size_t DecodeUtf8(const std::string& text, size_t at, uint32_t* codePoint);

// For messages on a terminal: control characters as \n, \r, \t or \xHH
// (C1 controls as \u0085 and the like), each byte that is not UTF-8 as \xHH;
// everything else, backslashes included, as it is.
std::string Printable(const std::string& text);

// A JSON string literal that any JSON parser takes: quotes, backslashes and
// control characters escaped, and each byte that is not UTF-8 as \udcHH, a
// lone low surrogate, which is how Python spells such a byte of a file name
// (surrogateescape), so the name comes back byte for byte there.
std::string JsonString(const std::string& text);

// How messages count: "1 tile", "5 tiles".
std::string CountOf(int64_t n, const char* one, const char* many);

// How messages name a picture's channels: "gray", "gray+alpha", "RGB", "RGBA".
const char* ChannelWords(int channels);

}  // namespace pxr::client
