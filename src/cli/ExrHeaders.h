// The OpenEXR codec's own parts (in the ExrCodec module, and in the fuzzer
// that drives its decoder): the file as the library reads it, and its
// headers read alone, before any table or pixel, so that what pxr does not
// read, or a picture larger than allowed, is refused before the library
// builds anything for it.
#pragma once

#include <ImfIO.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Codecs.h"

namespace pxr::cli {

// The descriptor of a regular file and its size, read where bytes lie
// (pread): the library's threads may read at once.
struct ExrSource {
    int descriptor = -1;
    int64_t size = 0;
    std::string name;  // as messages name the file
};

// The descriptor and size of an open input (a pipe has been copied into a
// temporary file before): a failure when it has none.
Outcome ExrSourceOf(File& file, const std::string& name, ExrSource* source);

// The file as the library reads it: through the descriptor, where the
// bytes lie. Failures are the library's exceptions.
class ExrInput final : public Imf::IStream {
public:
    explicit ExrInput(const ExrSource& source) : Imf::IStream(source.name.c_str()), source_(source) {}
    bool read(char c[], int n) override;
    uint64_t tellg() override { return position_; }
    void seekg(uint64_t position) override { position_ = position; }

private:
    const ExrSource& source_;
    uint64_t position_ = 0;
};

// Every part's header; a failure names what is damaged.
Outcome ReadExrHeaders(const ExrSource& source, std::vector<client::ExrPartFacts>* parts);

// Whether the part holds a flat picture (scanlines or tiles), not deep data.
bool IsFlatPart(const client::ExrPartFacts& part);

// The library's words for a failure, without the name of the file it puts
// first ("Cannot read image file "a.exr". ").
std::string ExrLibraryWords(const char* what);

}  // namespace pxr::cli
