// Builds without libpng (the Windows build) know .png only to refuse it.
#include "Codecs.h"

namespace pxr::cli {

namespace {

// An encoder that refuses: Begin and Rows return the same failure, and no file is held or written,
// only the name for the message.
class Unavailable final : public Encoder {
public:
    explicit Unavailable(std::string name) : name_(std::move(name)) {}
    host::Status Begin(const host::PictureShape&) override {
        return Keep(Fail(name_, "PNG is not available in this build"));
    }
    // Begin ignores its shape, so an empty one will do here.
    host::Status Rows(int32_t, int32_t, const uint8_t*, size_t) override { return Begin({}); }
    Outcome Finish() override { return failure(); }

private:
    std::string name_;
};

}  // namespace

bool PngAvailable() { return false; }

Outcome OpenPngDecoder(File&, const std::string& name, std::unique_ptr<Decoder>*) {
    return Fail(name, "PNG is not available in this build");
}

// Returning only a pointer, this cannot report the refusal itself; it comes from the encoder's
// Begin, while OpenPngDecoder fails at once.
std::unique_ptr<Encoder> MakePngEncoder(File&, const std::string& name, int) {
    return std::make_unique<Unavailable>(name);
}

}  // namespace pxr::cli
