// What pxr info tells of a PNG file: its header chunk's fields and every
// chunk found, walked from the signature to IEND without decoding (no PNG
// library lists them; pxr check decodes).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Codecs.h"

namespace pxr::cli {

namespace {

uint32_t Big32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Skips count bytes of a stream that may be a pipe.
bool Skip(client::File& file, uint64_t count) {
    uint8_t piece[1 << 16];
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof piece));
        if (file.Read(piece, n) != n) return false;
        count -= n;
    }
    return true;
}

// The channels pxr reads: a palette as RGB, transparency as alpha.
void SetChannels(PictureFacts* facts, bool transparency) {
    const int c = facts->colorType;
    const bool gray = c == 0 || c == 4;
    const bool alpha = c == 4 || c == 6 || transparency;
    facts->channels = (gray ? 1 : 3) + (alpha ? 1 : 0);
}

}  // namespace

Outcome ReadPngFacts(client::File& file, const std::string& name, PictureFacts* facts) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t head[8];
    if (file.Read(head, 8) != 8 || std::memcmp(head, kSignature, 8) != 0) return Fail(name, "not a PNG file");
    facts->format = "png";
    const auto ended = [&] {
        return file.failed() ? client::ErrnoFailure(name, "cannot read the file", errno)
                             : Fail(name, "the file ends inside the PNG data, before its IEND chunk");
    };
    for (bool first = true;; first = false) {
        if (file.Read(head, 8) != 8) return ended();
        const uint32_t length = Big32(head);
        std::string type(reinterpret_cast<const char*>(head + 4), 4);
        for (char& c : type)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) c = '?';
        if (length > 0x7fffffffu)
            return Fail(name, "the PNG data is damaged: a " + type + " chunk claims " + std::to_string(length) + " bytes");
        if (!facts->chunks.empty() && facts->chunks.back().first == type) ++facts->chunks.back().second;
        else facts->chunks.emplace_back(type, 1);
        if (first) {
            if (type != "IHDR" || length != 13)
                return Fail(name, "the PNG data is damaged: it does not start with its IHDR chunk");
            uint8_t ihdr[13];
            if (file.Read(ihdr, sizeof ihdr) != sizeof ihdr) return ended();
            facts->width = Big32(ihdr);
            facts->height = Big32(ihdr + 4);
            facts->bits = ihdr[8];
            facts->colorType = ihdr[9];
            facts->interlaced = ihdr[12] == 1;
            SetChannels(facts, false);
            if (!Skip(file, 4)) return ended();
            continue;
        }
        if (type == "tRNS") SetChannels(facts, true);
        if (!Skip(file, uint64_t{length} + 4)) return ended();
        if (type == "IEND") break;
    }
    return std::nullopt;
}

}  // namespace pxr::cli
