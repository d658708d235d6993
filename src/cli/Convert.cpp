#include "Convert.h"

#include <algorithm>
#include <memory>
#include <new>

#include "Files.h"
#include "Interrupt.h"
#include "Output.h"
#include "PixarIo.h"

namespace pxr::cli {

host::HostOptions ConsoleOptions(ProgressBar* bar) {
    host::HostOptions options;
    options.shouldCancel = [] { return CancelRequested(); };
    options.progress = [bar](int32_t done, int32_t total) {
        NoteProgressReport();
        if (bar != nullptr) bar->Update(done, total);
    };
    return options;
}

namespace {

// Rows move between a decoder and an encoder in pieces of about this size
// (at least one row), so that progress and Ctrl-C are seen often.
constexpr size_t kPieceBytes = size_t{1} << 20;

// The output side, made once the picture's shape is known: refuses what the
// format cannot hold, then opens the output (Output.h) and encodes into it.
class OutputSink final : public host::RowSink, public CodecFailure {
public:
    explicit OutputSink(const ConversionRequest& request) : request_(request) {}

    host::Status Begin(const host::PictureShape& shape) override {
        if (auto failure = CheckFits(request_.outFormat, shape, request_.out)) return Keep(*failure);
        // A FIFO's open waits for a reader, which a signal cuts short.
        if (auto failure = Output::Open(request_.out, &file_))
            return Keep(CancelRequested() ? Cancelled(request_.out) : *failure);
        encoder_ = MakeEncoder(request_.outFormat, file_.file(), request_.out, request_.settings);
        if (!encoder_->Begin(shape).ok()) return Keep(*encoder_->failure());
        return {};
    }

    host::Status Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        if (!encoder_->Rows(top, count, rows, stride).ok()) return Keep(*encoder_->failure());
        return {};
    }

    // After the last row: the encoder's end, then the file in place. The
    // last bytes leave the buffers at the commit: a pipe closed then is a
    // stop too.
    Outcome Complete() {
        if (auto failure = encoder_->Finish()) return failure;
        if (CancelRequested()) return Cancelled(request_.out);
        return file_.Commit();
    }

private:
    const ConversionRequest& request_;
    Output file_;
    std::unique_ptr<Encoder> encoder_;
};

// Neither side is Pixar: the decoder's rows straight to the output.
Outcome Pump(Decoder& decoder, OutputSink& output, const std::string& in, ProgressBar& bar) {
    const host::PictureShape shape = decoder.shape();
    if (!output.Begin(shape).ok()) return output.failure();
    const size_t rowBytes = shape.rowBytes();
    const auto rowsPerPiece = static_cast<int32_t>(std::clamp<size_t>(kPieceBytes / rowBytes, 1, shape.height));
    std::unique_ptr<uint8_t[]> piece;
    try {
        piece = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * static_cast<size_t>(rowsPerPiece));
    } catch (const std::bad_alloc&) {
        return Fail(in, "not enough memory for a row of the picture (" + std::to_string(rowBytes) + " bytes)");
    }
    for (int32_t top = 0; top < shape.height; top += rowsPerPiece) {
        if (CancelRequested()) return Cancelled({});
        bar.Update(top, shape.height);
        const int32_t rows = std::min(rowsPerPiece, shape.height - top);
        if (!decoder.Rows(top, rows, piece.get(), rowBytes).ok()) return decoder.failure();
        if (!output.Rows(top, rows, piece.get(), rowBytes).ok()) return output.failure();
    }
    bar.Update(shape.height, shape.height);
    return output.Complete();
}

Outcome FromPixar(const ConversionRequest& request, ProgressBar& bar) {
    OutputSink output(request);
    const Outcome read =
        ReadPixar(*request.plugin, host::Document{request.in, nullptr}, output, ConsoleOptions(&bar));
    if (output.failure()) return output.failure();
    if (read) return read;
    return output.Complete();
}

Outcome ToPixar(host::RowSource& source, const ConversionRequest& request, const CodecFailure* decoder,
                ProgressBar& bar) {
    if (auto failure = CheckPixarFits(source.shape(), request.out)) return failure;
    Output output;
    if (auto failure = Output::Open(request.out, &output)) return failure;
    // The plug-in writes through the open file.
    const Outcome saved = SavePixar(*request.plugin, source, output.document(), request.out, ConsoleOptions(&bar));
    if (decoder != nullptr && decoder->failure()) return decoder->failure();
    if (saved) return saved;
    if (CancelRequested()) return Cancelled(request.out);
    return output.Commit();
}

Outcome Convert(const ConversionRequest& request, ProgressBar& bar) {
    if (request.inFormat == Format::pixar) {
        if (request.outFormat != Format::pixar) return FromPixar(request, bar);
        // Both sides are Pixar: the plug-in cannot read and write at once
        // on one thread, so the picture is held whole in between.
        host::Image image;
        host::ImageSink sink(image);
        if (auto failure = ReadPixar(*request.plugin, host::Document{request.in, nullptr}, sink, ConsoleOptions(&bar)))
            return failure;
        host::ImageSource source(image);
        return ToPixar(source, request, nullptr, bar);
    }
    File input;
    if (auto failure = File::OpenRead(request.in, &input)) return failure;
    std::unique_ptr<Decoder> decoder;
    if (auto failure = OpenDecoder(request.inFormat, input, request.in, &decoder)) return failure;
    if (request.outFormat == Format::pixar) return ToPixar(*decoder, request, decoder.get(), bar);
    OutputSink output(request);
    return Pump(*decoder, output, request.in, bar);
}

}  // namespace

Outcome ConvertFile(const ConversionRequest& request, ProgressBar& bar) {
    bar.Start("converting " + request.in);
    Outcome outcome = Convert(request, bar);
    // A failure while stopping (a write cut short, a pipe closed) is the stop.
    if (outcome && CancelRequested()) return Cancelled({});
    return outcome;
}

}  // namespace pxr::cli
