// pxr.exe has no OpenEXR (Debian has none for mingw-w64): its row in the
// table of formats says so, and .exr files are refused in one line, never
// half made.
#include "Codecs.h"

namespace pxr::cli {

Outcome OpenExrDecoder(File&, const std::string& name, const DecodeSettings&, std::unique_ptr<Decoder>*) {
    return Fail(name, "pxr.exe has no OpenEXR: .exr files are neither read nor written here");
}

std::unique_ptr<Encoder> MakeExrEncoder(File&, const std::string&, const EncodeSettings&) { return nullptr; }

Outcome ReadExrFacts(File&, const std::string& name, PictureFacts*) {
    return Fail(name, "pxr.exe has no OpenEXR: .exr files are neither read nor written here");
}

}  // namespace pxr::cli
