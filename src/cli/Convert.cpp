#include "Convert.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>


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

// Rows from a read on one thread to a save on another, through a bounded
// ring of rows: Pixar to Pixar, where the plug-in reads and writes at once,
// each with a host of its own. Either side's end releases the other.
class RowPipe {
public:
    host::RowSink& sink() { return in_; }
    host::RowSource& source() { return out_; }

    // The read is over, whole or not: the save takes what is queued, then
    // finds no more.
    void EndOfRows() {
        std::lock_guard lock(mutex_);
        readEnded_ = true;
        changed_.notify_all();
    }
    // The save is over: the read finds no more room.
    void SaveEnded() {
        std::lock_guard lock(mutex_);
        saveEnded_ = true;
        saveEndedFirst_ = !readEnded_;
        changed_.notify_all();
    }
    // Whether the save ended while the read was still going: then its
    // failure is why the read stopped, not the other way round.
    bool saveEndedFirst() const {
        std::lock_guard lock(mutex_);
        return saveEndedFirst_;
    }

private:
    static constexpr size_t kRingBytes = size_t{1} << 20;

    struct In final : host::RowSink {
        RowPipe& pipe;
        explicit In(RowPipe& p) : pipe(p) {}
        host::Status Begin(const host::PictureShape& shape) override { return pipe.Open(shape); }
        host::Status Rows(int32_t, int32_t count, const uint8_t* rows, size_t stride) override {
            for (int32_t r = 0; r < count; ++r) {
                uint8_t* slot = pipe.Claim(true);
                if (slot == nullptr) return {host::errHostAdvance, "the save stopped"};
                std::memcpy(slot, rows + static_cast<size_t>(r) * stride, pipe.rowBytes_);
                pipe.Release(true);
            }
            return {};
        }
    };
    struct Out final : host::RowSource {
        RowPipe& pipe;
        explicit Out(RowPipe& p) : pipe(p) {}
        host::PictureShape shape() const override { return pipe.WaitForShape(); }
        host::Status Rows(int32_t, int32_t count, uint8_t* rows, size_t stride) override {
            for (int32_t r = 0; r < count; ++r) {
                const uint8_t* slot = pipe.Claim(false);
                if (slot == nullptr) return {host::errHostAdvance, "the read stopped"};
                std::memcpy(rows + static_cast<size_t>(r) * stride, slot, pipe.rowBytes_);
                pipe.Release(false);
            }
            return {};
        }
    };

    host::Status Open(const host::PictureShape& shape) {
        std::lock_guard lock(mutex_);
        rowBytes_ = shape.rowBytes();
        slots_ = std::max<size_t>(2, kRingBytes / rowBytes_);
        ring_ = std::make_unique_for_overwrite<uint8_t[]>(slots_ * rowBytes_);
        shape_ = shape;
        changed_.notify_all();
        return {};
    }
    host::PictureShape WaitForShape() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ring_ != nullptr || readEnded_; });
        return shape_;  // empty when the read ended before describing a picture
    }
    // The next free slot (writing) or the next full one (taking), or null
    // when the other side has ended. Only one thread writes and one takes,
    // so a claimed slot is its own until released.
    uint8_t* Claim(bool writing) {
        std::unique_lock lock(mutex_);
        if (writing) {
            changed_.wait(lock, [this] { return queued_ < slots_ || saveEnded_; });
            if (saveEnded_) return nullptr;
            return ring_.get() + (first_ + queued_) % slots_ * rowBytes_;
        }
        changed_.wait(lock, [this] { return queued_ > 0 || readEnded_; });
        if (queued_ == 0) return nullptr;
        return ring_.get() + first_ * rowBytes_;
    }
    void Release(bool writing) {
        std::lock_guard lock(mutex_);
        if (writing) {
            ++queued_;
        } else {
            first_ = (first_ + 1) % slots_;
            --queued_;
        }
        changed_.notify_all();
    }

    In in_{*this};
    Out out_{*this};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    host::PictureShape shape_;
    size_t rowBytes_ = 0, slots_ = 0;
    std::unique_ptr<uint8_t[]> ring_;
    size_t first_ = 0, queued_ = 0;
    bool readEnded_ = false, saveEnded_ = false, saveEndedFirst_ = false;
};

// Pixar to Pixar: the save runs on a thread of its own and stops only when
// its rows stop (Ctrl-C and progress are the read's).
Outcome PixarToPixar(const ConversionRequest& request, ProgressBar& bar) {
    Output output;
    if (auto failure = Output::Open(request.out, &output)) return failure;
    RowPipe pipe;
    Outcome saved;
    std::thread saving([&] {
        saved = SavePixar(*request.plugin, pipe.source(), output.document(), request.out, {});
        pipe.SaveEnded();
    });
    const Outcome read =
        ReadPixar(*request.plugin, host::Document{request.in, nullptr}, pipe.sink(), ConsoleOptions(&bar));
    pipe.EndOfRows();
    saving.join();
    if (saved && pipe.saveEndedFirst()) return saved;
    if (read) return read;
    if (saved) return saved;
    if (CancelRequested()) return Cancelled(request.out);
    return output.Commit();
}

Outcome FromPixar(const ConversionRequest& request, ProgressBar& bar) {
    OutputSink output(request);
    const Outcome read =
        ReadPixar(*request.plugin, host::Document{request.in, nullptr}, output, ConsoleOptions(&bar));
    if (output.failure()) return output.failure();
    if (read) return read;
    return output.Complete();
}

// To Pixar: the decoder is the source of the plug-in's bands; a failure of
// the decoder names the input.
Outcome ToPixar(Decoder& decoder, const ConversionRequest& request, ProgressBar& bar) {
    const Outcome written = WritePixarFile(*request.plugin, decoder, request.out, ConsoleOptions(&bar));
    if (decoder.failure()) return decoder.failure();
    return written;
}

Outcome Convert(const ConversionRequest& request, ProgressBar& bar) {
    if (request.inFormat == Format::pixar) {
        return request.outFormat == Format::pixar ? PixarToPixar(request, bar) : FromPixar(request, bar);
    }
    File input;
    if (auto failure = File::OpenRead(request.in, &input)) return failure;
    std::unique_ptr<Decoder> decoder;
    if (auto failure = OpenDecoder(request.inFormat, input, request.in, &decoder)) return failure;
    if (request.outFormat == Format::pixar) return ToPixar(*decoder, request, bar);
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
