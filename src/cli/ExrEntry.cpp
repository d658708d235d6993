// The ExrCodec module's one export: its table of the OpenEXR codec.
#include "ExrModule.h"

extern "C" __attribute__((visibility("default"))) const pxr::cli::ExrCodecTable* PxrExrCodecTable() {
    static const pxr::cli::ExrCodecTable table{pxr::cli::kExrCodecBuild, pxr::cli::OpenExrDecoder,
                                               pxr::cli::MakeExrEncoder, pxr::cli::ReadExrFacts};
    return &table;
}
