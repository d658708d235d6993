#include "Codecs.h"

#include "ErrorCodes.h"
#include "PixarIo.h"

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

host::Status CodecFailure::Keep(Failure failure) {
    if (!failure_) failure_ = std::move(failure);
    if (failure_->cancelled) return {errUserCancelled, "cancelled"};
    return {static_cast<int16_t>(failure_->code), failure_->reason.empty() ? "failed" : failure_->reason};
}

Outcome CheckFits(Format format, const host::PictureShape& shape, const std::string& target) {
    if (format == Format::pixar) return CheckPixarFits(shape, target);
    if (format == Format::pgm && shape.channels != 1)
        return Fail(target, std::string("a .pgm file holds gray pictures only, and this picture is ") +
                                ChannelWords(shape.channels) + "; write a .pam file instead");
    if (format == Format::ppm && shape.channels != 3)
        return Fail(target, std::string("a .ppm file holds RGB pictures only, and this picture is ") +
                                ChannelWords(shape.channels) + "; write a .pam file instead");
    return std::nullopt;
}

Outcome OpenDecoder(Format format, File& file, const std::string& name, std::unique_ptr<Decoder>* decoder) {
    switch (format) {
        case Format::png: return OpenPngDecoder(file, name, decoder);
        case Format::pam:
        case Format::pgm:
        case Format::ppm: return OpenNetpbmDecoder(file, name, decoder);
        case Format::pixar: break;
    }
    return Fail(name, "Pixar files are read through the plug-in");
}

std::unique_ptr<Encoder> MakeEncoder(Format format, File& file, const std::string& name,
                                     const EncodeSettings& settings) {
    switch (format) {
        case Format::png: return MakePngEncoder(file, name, settings.level);
        case Format::pam:
        case Format::pgm:
        case Format::ppm: return MakeNetpbmEncoder(file, name, format);
        case Format::pixar: break;
    }
    return nullptr;
}

}  // namespace pxr::cli
