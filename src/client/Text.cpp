/*
 * Decodes UTF-8 strictly and builds escaped strings and short phrases for messages. Printable and
 * JsonString walk a name the same way: DecodeUtf8 gives the length of the next sequence, which is
 * copied or escaped whole, and a 0 makes them escape one byte and go on at the next.
 */
#include "Text.h"

#include <cstdio>

namespace pxr::client {

// The caller must keep at below text.size(), as the lead byte is read unchecked. On a return of 0,
// *codePoint is left untouched.
size_t DecodeUtf8(const std::string& text, size_t at, uint32_t* codePoint) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t value = 0, least = 0;
    // least is the smallest code point that needs this length. C0 and C1 could only begin overlong
    // forms, and leads above F4 only values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07, least = 0x10000;
    else return 0;
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        const uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        value = (value << 6) | (next & 0x3F);
    }
    // Refuses what the lead byte alone cannot show: E0 80 AF decodes to 0x2F, below 0x800, so it
    // is overlong.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

namespace {

std::string Hex(const char* format, unsigned value) {
    // Room for the longest result, a backslash, "u" and four digits, with the closing zero: 7
    // bytes.
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        const size_t length = DecodeUtf8(text, i, &c);
        if (length == 0) {
            out += Hex("\\x%02x", static_cast<uint8_t>(text[i]));
            // One byte only, since a valid character may start right after the bad one.
            ++i;
            continue;
        }
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) out += Hex("\\x%02x", c);
        else if (c >= 0x80 && c < 0xA0) out += Hex("\\u%04x", c);
        else out.append(text, i, length);
        i += length;
    }
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        const size_t length = DecodeUtf8(text, i, &c);
        if (length == 0) {
            out += Hex("\\u%04x", 0xDC00u + static_cast<uint8_t>(text[i]));
            ++i;
            continue;
        }
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20) out += Hex("\\u%04x", c);
        else out.append(text, i, length);
        i += length;
    }
    return out + "\"";
}

std::string CountOf(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

const char* ChannelWords(int channels) {
    switch (channels) {
        case 1: return "gray";
        case 2: return "gray+alpha";
        case 3: return "RGB";
        case 4: return "RGBA";
        default: return "unusual";
    }
}

}  // namespace pxr::client
