#include "Codecs.h"

namespace pxr::cli {

std::string ExtensionOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = path.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

std::optional<Format> FormatFromPath(const std::string& path) {
    const std::string extension = ExtensionOf(path);
    if (extension == ".pxr") return Format::pixar;
    if (extension == ".png") return Format::png;
    if (extension == ".pam") return Format::pam;
    if (extension == ".pgm") return Format::pgm;
    if (extension == ".ppm") return Format::ppm;
    return std::nullopt;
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

}  // namespace pxr::cli
