// The OpenEXR codec is a module of its own (ExrCodec.so, installed beside
// the plug-in), which pxr loads the first time it meets an OpenEXR file:
// a run that never does loads neither OpenEXR nor Imath. Module and pxr
// are built together, so the table passes the converter's own types; the
// build word makes sure that they were.
#pragma once

#include "Codecs.h"

namespace pxr::cli {

struct ExrCodecTable {
    const char* build;  // kExrCodecBuild as the module was compiled
    Outcome (*openDecoder)(File& file, const std::string& name, const DecodeSettings& settings,
                           std::unique_ptr<Decoder>* decoder);
    std::unique_ptr<Encoder> (*makeEncoder)(File& file, const std::string& name, const EncodeSettings& settings);
    Outcome (*readFacts)(File& file, const std::string& name, PictureFacts* facts);
};

// The module's file name, and the one function it exports.
inline constexpr char kExrCodecFile[] = "ExrCodec.so";
inline constexpr char kExrCodecEntry[] = "PxrExrCodecTable";
inline constexpr char kExrCodecBuild[] = "pxr " PXR_VERSION " " __VERSION__;

}  // namespace pxr::cli
