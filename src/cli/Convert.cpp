#include "Convert.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "Channels.h"
#include "SampleDepth.h"
#include "Files.h"
#include "Input.h"
#include "Interrupt.h"
#include "Output.h"
#include "PixarIo.h"
#include "PluginPath.h"
#include "Survey.h"

namespace pxr::cli {

using namespace client;

host::HostOptions ConsoleOptions(ProgressSink* progress) {
    host::HostOptions options;
    options.shouldCancel = [] { return CancelRequested(); };
    options.progress = [progress](int32_t done, int32_t total) {
        if (progress != nullptr) progress->Update(done, total);
    };
    return options;
}

std::string NarrowingNote(const std::string& in, int bits, int toBits) {
    if (bits <= toBits) return {};
    return "the " + std::to_string(bits) + "-bit samples of " + in + " are narrowed to " + std::to_string(toBits) +
           " bits";
}

std::string InputName(const std::string& path) { return IsStandardStream(path) ? kStandardInput : path; }
std::string OutputName(const std::string& path) { return IsStandardStream(path) ? kStandardOutput : path; }

namespace {

// Rows move between a decoder and an encoder in pieces of about this size
// (at least one row), so that progress and Ctrl-C are seen often.
constexpr size_t kPieceBytes = size_t{1} << 20;

// Where a picture's rows go, keeping the first failure in its words.
class PictureSink : public host::RowSink, public CodecFailure {};

using client::Samples;

// What float rows are: linear light (OpenEXR's convention), or with
// --linear the samples as stored, scaled.
Samples FloatMeaning(const ConversionRequest& request) { return request.linear ? Samples::floats : Samples::light; }

// What the output's samples are, for input samples of the meaning from:
// as deep as the input unless --depth says otherwise, where the output can
// hold it (a Pixar file where the deep plug-in is there to save it; PNG
// and Netpbm always).
Samples OutputSamples(const ConversionRequest& request, Samples from) {
    if (request.outFormat == Format::exr) return FloatMeaning(request);
    const bool pixar = request.outFormat == Format::pixar;
    // Floats are deeper than 8 bits, as 16-bit samples are.
    const bool wanted = request.depth == 16 || (request.depth == 0 && from != Samples::bytes);
    if (wanted && (!pixar || request.plugins->hasDeep())) return pixar ? Samples::words : Samples::sixteen;
    return Samples::bytes;
}

// Says that the samples of in lose bits on the way, when they do.
void NoteNarrowing(const ConversionRequest& request, const std::string& in, int bits, int toBits = 8) {
    if (!request.note) return;
    if (std::string what = NarrowingNote(in, bits, toBits); !what.empty()) request.note(OutputName(request.out), what, NoteScope::run);
}

}  // namespace

std::string ClippingNote(const Clipped& clipped, Format out, bool twelveBit) {
    const auto count = [](uint64_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string note;
    if (clipped.aboveWhite > 0 || clipped.belowBlack > 0) {
        const uint64_t first = clipped.aboveWhite > 0 ? clipped.aboveWhite : clipped.belowBlack;
        note = count(first, "sample ", "samples ") + (clipped.aboveWhite > 0 ? "above white" : "below black");
        if (clipped.aboveWhite > 0 && clipped.belowBlack > 0) note += " and " + std::to_string(clipped.belowBlack) + " below black";
        note += clipped.aboveWhite + clipped.belowBlack == 1 ? " is clipped (" : " are clipped (";
        if (out != Format::pixar) note += std::string("a ") + RowOf(out).word + " holds 0 to white";
        else if (twelveBit) note += "a 12-bit Pixar file holds -0.5 to 1.5 times white";
        else note += "an 8-bit Pixar file holds 0 to white";
        note += RowOf(Format::exr).writes ? "; .exr keeps them)" : "; a 12-bit .pxr keeps them)";
    }
    if (clipped.invalidWords > 0) {
        if (!note.empty()) note += ", and ";
        note += count(clipped.invalidWords, "word above 4095 reads as black", "words above 4095 read as black");
        if (clipped.aboveWhite + clipped.belowBlack == 0) note += " (they hold no 12-bit value)";
    }
    return note;
}

namespace {

// Says what the samples clipped on the way to out, when they did: once for
// each file.
void NoteClipping(const ConversionRequest& request, const Clipped& clipped, Samples to) {
    if (!request.note || !clipped.any()) return;
    request.note(OutputName(request.out), ClippingNote(clipped, request.outFormat, to == Samples::words),
                 NoteScope::file);
}

// A source whose rows are another's with their samples mapped (Depth.h):
// to the plug-in's 12-bit words from 16-bit or 8-bit rows, or the other way.
class MappedSource final : public host::RowSource {
public:
    // sixteenMeaning, floatMeaning: what the inner source's 16-bit and
    // float rows are; to: chosen from the inner shape's meaning once it is
    // known.
    MappedSource(host::RowSource& inner, Samples sixteenMeaning, Samples floatMeaning,
                 std::function<Samples(Samples)> to)
        : inner_(inner), sixteenMeaning_(sixteenMeaning), floatMeaning_(floatMeaning), choose_(std::move(to)) {}

    host::PictureShape shape() const override {
        Settle();
        host::PictureShape shape = inner_.shape();
        shape.sampleBytes = client::SampleBytes(to_);
        return shape;
    }

    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        Settle();
        if (from_ == to_) return inner_.Rows(top, count, rows, stride);
        const host::PictureShape in = inner_.shape();
        const size_t samples = static_cast<size_t>(in.width) * static_cast<size_t>(in.channels);
        const size_t inRowBytes = in.rowBytes();
        // A few rows at a time from the inner source, then mapped one by one.
        constexpr int32_t kRows = 16;
        if (buffer_.size() < inRowBytes * kRows) buffer_.resize(inRowBytes * kRows);
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min(count - done, kRows);
            if (Outcome failed = inner_.Rows(top + done, n, buffer_.data(), inRowBytes)) return failed;
            for (int32_t r = 0; r < n; ++r)
                client::MapSamples(from_, to_, buffer_.data() + static_cast<size_t>(r) * inRowBytes,
                                   rows + static_cast<size_t>(done + r) * stride, samples, &clipped_);
            done += n;
        }
        return {};
    }

    Samples from() const {
        Settle();
        return from_;
    }
    Samples to() const {
        Settle();
        return to_;
    }
    // What the mapping clipped of the rows given so far.
    const Clipped& clipped() const { return clipped_; }

private:
    void Settle() const {
        if (settled_) return;
        settled_ = true;
        from_ = client::SamplesOf(inner_.shape().sampleBytes, sixteenMeaning_, floatMeaning_);
        to_ = choose_(from_);
    }

    host::RowSource& inner_;
    Samples sixteenMeaning_, floatMeaning_;
    std::function<Samples(Samples)> choose_;
    mutable bool settled_ = false;
    mutable Samples from_ = Samples::bytes, to_ = Samples::bytes;
    std::vector<uint8_t> buffer_;
    Clipped clipped_;
};

// What the threads deflating a PNG file may hold together; each holds its
// strips in flight, about a dozen rows where rows are wider than a strip,
// so wide rows get fewer threads (rows of 4 MiB, the most a decoder gives,
// one).
constexpr size_t kPngThreadsBytes = size_t{64} << 20;
constexpr size_t kPngThreadRows = 12;

EncodeSettings BoundedSettings(EncodeSettings settings, const host::PictureShape& shape) {
    const size_t perThread = kPngThreadRows * std::max<size_t>(shape.rowBytes(), size_t{256} << 10);
    settings.threads = std::clamp<int>(static_cast<int>(kPngThreadsBytes / perThread), 1, std::max(1, settings.threads));
    return settings;
}

// The output: a file, or standard output, written directly.
Outcome OpenOutput(const std::string& out, Output* output) {
    if (IsStandardStream(out)) return Output::OpenStandardOutput(kStandardOutput, output);
    return Output::Open(out, output);
}

// The output side, made once the picture's shape is known: refuses what the
// format cannot hold, then opens the output (Output.h) and encodes into it,
// the picture made the type the format stores on the way.
class OutputSink final : public PictureSink {
public:
    // sixteenMeaning: what 16-bit input rows are (a Pixar file's words, or
    // 16-bit integers); fromBits: the bits of the file's samples, where a
    // decoder knows them (0: those of the rows).
    OutputSink(const ConversionRequest& request, Samples sixteenMeaning, int fromBits = 0)
        : request_(request), name_(OutputName(request.out)), sixteenMeaning_(sixteenMeaning), fromBits_(fromBits) {}

    Outcome Begin(const host::PictureShape& shape) override {
        if (auto failure = CheckFits(request_.outFormat, shape, name_)) return Keep(*failure);
        from_ = client::SamplesOf(shape.sampleBytes, sixteenMeaning_, FloatMeaning(request_));
        to_ = OutputSamples(request_, from_);
        const int sampleBytes = client::SampleBytes(to_);
        map_ = ChannelMap(shape.channels, StoredChannels(request_.outFormat, shape.channels));
        width_ = static_cast<size_t>(shape.width);
        if (map_.changes() || from_ != to_) {
            // Converted a piece of rows at a time, as they pass: a few rows,
            // one where rows are wide.
            mappedRowBytes_ = width_ * static_cast<size_t>(StoredChannels(request_.outFormat, shape.channels)) *
                              static_cast<size_t>(sampleBytes);
            mappedRows_ = static_cast<int32_t>(std::clamp<size_t>(kPieceBytes / mappedRowBytes_, 1, kMappedRows));
            try {
                piece_ = std::make_unique_for_overwrite<uint8_t[]>(mappedRowBytes_ * static_cast<size_t>(mappedRows_));
                if (from_ != to_)
                    samplesRow_.resize(width_ * static_cast<size_t>(shape.channels) * static_cast<size_t>(sampleBytes));
            } catch (const std::bad_alloc&) {
                return Keep(Fail(InputName(request_.in), "not enough memory for a row of the picture (" +
                                                             std::to_string(mappedRowBytes_) + " bytes)"));
            }
        }
        // A FIFO's open waits for a reader, which a signal cuts short.
        if (auto failure = OpenOutput(request_.out, &file_))
            return Keep(CancelRequested() ? Cancelled(name_) : *failure);
        host::PictureShape stored = shape;
        stored.channels = StoredChannels(request_.outFormat, shape.channels);
        stored.sampleBytes = sampleBytes;
        encoder_ = MakeEncoder(request_.outFormat, file_.file(), name_, BoundedSettings(request_.settings, stored));
        if (Outcome failed = encoder_->Begin(stored)) return Keep(std::move(*failed));
        if (map_.dropsAlpha() && request_.note)
            request_.note(name_, std::string("the alpha channel is dropped (") + RowOf(request_.outFormat).aFile +
                                     " holds none)",
                          NoteScope::run);
        NoteNarrowing(request_, InputName(request_.in), fromBits_ > 0 ? fromBits_ : SampleBits(from_), SampleBits(to_));
        return {};
    }

    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override {
        if (!map_.changes() && from_ == to_) {
            if (Outcome failed = encoder_->Rows(top, count, rows, stride)) return Keep(std::move(*failed));
            return {};
        }
        const int sampleBytes = client::SampleBytes(to_);
        const size_t samples = width_ * static_cast<size_t>(map_.from());
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min<int32_t>(mappedRows_, count - done);
            for (int32_t r = 0; r < n; ++r) {
                const uint8_t* row = rows + static_cast<size_t>(done + r) * stride;
                uint8_t* out = piece_.get() + static_cast<size_t>(r) * mappedRowBytes_;
                if (from_ == to_) {
                    map_.Row(row, out, width_, sampleBytes);
                } else if (!map_.changes()) {
                    client::MapSamples(from_, to_, row, out, samples, &clipped_);
                } else {
                    client::MapSamples(from_, to_, row, samplesRow_.data(), samples, &clipped_);
                    map_.Row(samplesRow_.data(), out, width_, sampleBytes);
                }
            }
            if (Outcome failed = encoder_->Rows(top + done, n, piece_.get(), mappedRowBytes_))
                return Keep(std::move(*failed));
            done += n;
        }
        return {};
    }

    // What the decoder clipped as it mapped its samples itself.
    void AddClipped(const Clipped& more) { clipped_ += more; }

    // After the last row: the encoder's end, then the file in place. The
    // last bytes leave the buffers at the commit: a pipe closed then is a
    // stop too.
    Outcome Complete() {
        if (auto failure = encoder_->Finish()) return failure;
        if (CancelRequested()) return Cancelled(name_);
        NoteClipping(request_, clipped_, to_);
        return file_.Commit();
    }

private:
    static constexpr int32_t kMappedRows = 16;

    const ConversionRequest& request_;
    std::string name_;
    Samples sixteenMeaning_;
    int fromBits_;
    Samples from_ = Samples::bytes, to_ = Samples::bytes;
    Output file_;
    std::unique_ptr<Encoder> encoder_;
    ChannelMap map_{1, 1};
    size_t width_ = 0, mappedRowBytes_ = 0;
    int32_t mappedRows_ = 1;
    std::unique_ptr<uint8_t[]> piece_;
    std::vector<uint8_t> samplesRow_;  // a row's samples mapped, before its channels are
    Clipped clipped_;
};

// Neither side is Pixar: the decoder's rows straight to the output (or to
// nowhere, for a check).
Outcome Pump(Decoder& decoder, PictureSink& output, const std::string& in, ProgressSink& bar) {
    const host::PictureShape shape = decoder.shape();
    if (Outcome failed = output.Begin(shape)) return failed;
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
        if (Outcome failed = decoder.Rows(top, rows, piece.get(), rowBytes)) return failed;
        if (Outcome failed = output.Rows(top, rows, piece.get(), rowBytes)) return failed;
    }
    bar.Update(shape.height, shape.height);
    return std::nullopt;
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
        Outcome Begin(const host::PictureShape& shape) override { return pipe.Open(shape); }
        Outcome Rows(int32_t, int32_t count, const uint8_t* rows, size_t stride) override {
            for (int32_t r = 0; r < count; ++r) {
                uint8_t* slot = pipe.Claim(true);
                if (slot == nullptr) return Fail({}, "the save stopped", host::errHostAdvance);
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
        Outcome Rows(int32_t, int32_t count, uint8_t* rows, size_t stride) override {
            for (int32_t r = 0; r < count; ++r) {
                const uint8_t* slot = pipe.Claim(false);
                if (slot == nullptr) return Fail({}, "the read stopped", host::errHostAdvance);
                std::memcpy(rows + static_cast<size_t>(r) * stride, slot, pipe.rowBytes_);
                pipe.Release(false);
            }
            return {};
        }
    };

    Outcome Open(const host::PictureShape& shape) {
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

// The plug-in a Pixar file is read with: the deep build for a 12-bit file,
// which gives its stored words (--depth 8 narrows them as the plug-in
// does, counting what that clips), unless there is none (then the file is
// noted as narrowed).
Outcome ReadingPlugin(const ConversionRequest& request, const Input& input, const host::PluginLibrary** plugin) {
    Outcome noDeep;
    if (auto failure = request.plugins->For(SamplesToRead(input.document()), plugin, &noDeep)) return failure;
    if (noDeep) NoteNarrowing(request, input.name(), 12);
    return std::nullopt;
}

// Pixar to Pixar: the save runs on a thread of its own and stops only when
// its rows stop (Ctrl-C and progress are the read's). A 12-bit file read
// by the deep plug-in keeps every stored word.
Outcome PixarToPixar(const Input& input, const ConversionRequest& request, ProgressSink& bar) {
    const std::string out = OutputName(request.out);
    const host::PluginLibrary* reading = nullptr;
    if (auto failure = ReadingPlugin(request, input, &reading)) return failure;
    Output output;
    if (auto failure = OpenOutput(request.out, &output)) return failure;
    RowPipe pipe;
    MappedSource mapped(pipe.source(), Samples::words, Samples::light,
                        [&](Samples from) { return OutputSamples(request, from); });
    Outcome saved;
    std::thread saving([&] {
        const host::PluginLibrary* saving = nullptr;
        saved = request.plugins->For(mapped.to(), &saving);
        if (!saved) saved = SavePixar(*saving, mapped, output.document(), out, {});
        pipe.SaveEnded();
    });
    const Outcome read = ReadPixar(*reading, input.document(), pipe.sink(), ConsoleOptions(&bar));
    pipe.EndOfRows();
    saving.join();
    if (saved && pipe.saveEndedFirst()) return saved;
    if (read) return read;
    if (saved) return saved;
    if (CancelRequested()) return Cancelled(out);
    if (mapped.from() == Samples::words && mapped.to() == Samples::bytes) NoteNarrowing(request, input.name(), 12);
    NoteClipping(request, mapped.clipped(), mapped.to());
    return output.Commit();
}

Outcome FromPixar(const Input& input, const ConversionRequest& request, ProgressSink& bar) {
    const host::PluginLibrary* reading = nullptr;
    if (auto failure = ReadingPlugin(request, input, &reading)) return failure;
    OutputSink output(request, Samples::words);
    // A failure of the output comes back as the output gave it.
    if (auto failure = ReadPixar(*reading, input.document(), output, ConsoleOptions(&bar))) return failure;
    return output.Complete();
}

// To Pixar: the decoder is the source of the plug-in's bands, its samples
// mapped to 12-bit words where the deep plug-in saves them; a failure of
// the decoder names the input.
Outcome ToPixar(Decoder& decoder, const ConversionRequest& request, ProgressSink& bar, Samples sixteenMeaning) {
    const std::string out = OutputName(request.out);
    // Refused before anything is made.
    if (auto failure = CheckFits(Format::pixar, decoder.shape(), out)) return failure;
    MappedSource mapped(decoder, sixteenMeaning, FloatMeaning(request),
                        [&](Samples from) { return OutputSamples(request, from); });
    const host::PluginLibrary* saving = nullptr;
    if (auto failure = request.plugins->For(mapped.to(), &saving)) return failure;
    NoteNarrowing(request, InputName(request.in), decoder.sampleBits(), SampleBits(mapped.to()));
    Output output;
    if (auto failure = OpenOutput(request.out, &output)) return CancelRequested() ? Cancelled(out) : *failure;
    if (auto failure = WritePixarFile(*saving, mapped, output, out, ConsoleOptions(&bar))) return failure;
    Clipped clipped = decoder.clipped();
    clipped += mapped.clipped();
    NoteClipping(request, clipped, mapped.to());
    return std::nullopt;
}

// A target that is the input itself - by any name, through links - would
// be rewritten while it is read: refused before anything is written.
Outcome RefuseOwnInput(const Input& input, const std::string& out) {
    const std::optional<FileIdentity> read = input.identity();
    if (!read || !read->regular) return std::nullopt;  // only a file can be rewritten
    const std::optional<FileIdentity> output = IdentityOf(out, IsStandardStream(out) ? 1 : -1);
    if (!output || *output != *read) return std::nullopt;
    return Fail(OutputName(out), "is the input " + input.name() + " itself; pxr does not write over the file it reads");
}

Outcome Convert(const ConversionRequest& request, ProgressSink& bar) {
    if (!RowOf(request.outFormat).writes)
        return Fail(OutputName(request.out), std::string(kProgram) + " does not write " + RowOf(request.outFormat).word +
                                                 " files");
    Input input;
    if (auto failure = Input::Open(request.in, &input)) return failure;
    if (auto failure = RefuseOwnInput(input, request.out)) return failure;
    if ((input.format() == Format::pixar || request.outFormat == Format::pixar) && request.plugins == nullptr)
        return Fail({}, "no Pixar plug-in was given");
    if (input.format() == Format::pixar) {
        return request.outFormat == Format::pixar ? PixarToPixar(input, request, bar) : FromPixar(input, request, bar);
    }
    std::unique_ptr<Decoder> decoder;
    if (auto failure =
            OpenDecoder(input.format(), input.file(), input.name(), &decoder, request.depth != 8, request.decode))
        return failure;
    if (request.note)
        for (const std::string& what : decoder->leftOut()) request.note(OutputName(request.out), what, NoteScope::file);
    // Where the decoder can, it maps its samples to the output's as it reads
    // ahead, off this thread; its 16-bit rows then mean what they were
    // mapped to.
    const Samples decoded = client::SamplesOf(decoder->shape().sampleBytes, Samples::sixteen, FloatMeaning(request));
    const Samples wanted = OutputSamples(request, decoded);
    const bool mapped = decoded != wanted && decoder->MapTo(decoded, wanted);
    const Samples sixteenMeaning = mapped && client::SampleBytes(wanted) == 2 ? wanted : Samples::sixteen;
    if (request.outFormat == Format::pixar) return ToPixar(*decoder, request, bar, sixteenMeaning);
    OutputSink output(request, sixteenMeaning, decoder->sampleBits());
    if (auto failure = Pump(*decoder, output, input.name(), bar)) return failure;
    output.AddClipped(decoder->clipped());
    return output.Complete();
}

// A conversion's or a check's failure of any kind is its file's: no
// exception leaves it for the batch's thread.
Outcome Guarded(const std::string& name, const std::function<Outcome()>& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return Fail(name, "not enough memory for the picture");
    } catch (const std::exception& e) {
        return Fail(name, e.what());
    }
}

// Takes every row and keeps none; a survey, where given, gathers them.
class Discard final : public PictureSink {
public:
    // sixteenMeaning: what 16-bit rows are (a Pixar file's words, or
    // 16-bit integers).
    Discard(client::SampleSurvey* survey, Samples sixteenMeaning) : survey_(survey), sixteenMeaning_(sixteenMeaning) {}
    Outcome Begin(const host::PictureShape& shape) override {
        if (survey_ != nullptr)
            survey_->Begin(shape.width, shape.height, shape.channels,
                           client::SamplesOf(shape.sampleBytes, sixteenMeaning_));
        return {};
    }
    Outcome Rows(int32_t, int32_t count, const uint8_t* rows, size_t stride) override {
        if (survey_ != nullptr)
            for (int32_t r = 0; r < count; ++r) survey_->Row(rows + static_cast<size_t>(r) * stride);
        return {};
    }

private:
    client::SampleSurvey* survey_;
    Samples sixteenMeaning_;
};

Outcome Check(const std::string& in, client::Plugins& plugins, ProgressSink& progress, client::SampleSurvey* survey,
              const DecodeSettings& settings) {
    Input input;
    if (auto failure = Input::Open(in, &input)) return failure;
    return SurveyInput(input, plugins, progress, survey, settings);
}

}  // namespace

Outcome SurveyInput(Input& input, client::Plugins& plugins, ProgressSink& progress, client::SampleSurvey* survey,
                    const DecodeSettings& settings) {
    Outcome outcome;
    if (input.format() == Format::pixar) {
        Discard nowhere(survey, Samples::words);
        const host::PluginLibrary* library = nullptr;
        // The deep build for a 12-bit file's stored words, where there is one.
        Outcome noDeep;
        outcome = plugins.For(SamplesToRead(input.document()), &library, &noDeep);
        if (!outcome && noDeep && survey != nullptr && survey->needsStored())
            outcome = Fail(input.name(), "its stored words are read through the deep plug-in, and " + noDeep->reason);
        if (!outcome) outcome = ReadPixar(*library, input.document(), nowhere, ConsoleOptions(&progress));
    } else {
        Discard nowhere(survey, Samples::sixteen);
        std::unique_ptr<Decoder> decoder;
        outcome = OpenDecoder(input.format(), input.file(), input.name(), &decoder, true, settings);
        if (!outcome) outcome = Pump(*decoder, nowhere, input.name(), progress);
    }
    if (outcome && CancelRequested()) return Cancelled({});
    return outcome;
}

Outcome ConvertFile(const ConversionRequest& request, ProgressSink& progress) {
    // Notes are said of conversions that are done: a failure is said alone.
    struct Said {
        std::string file, what;
        NoteScope scope;
    };
    std::vector<Said> notes;
    ConversionRequest noting = request;
    if (request.note)
        noting.note = [&notes](const std::string& file, const std::string& what, NoteScope scope) {
            notes.push_back({file, what, scope});
        };
    Outcome outcome = Guarded(InputName(request.in), [&] { return Convert(noting, progress); });
    if (!outcome && !CancelRequested())
        for (const Said& said : notes) request.note(said.file, said.what, said.scope);
    // A failure while stopping (a write cut short, a pipe closed) is the stop.
    if (outcome && CancelRequested()) return Cancelled({});
    return outcome;
}

Outcome CheckFile(const std::string& in, client::Plugins& plugins, ProgressSink& progress,
                  client::SampleSurvey* survey, const DecodeSettings& settings) {
    return Guarded(InputName(in), [&] { return Check(in, plugins, progress, survey, settings); });
}

}  // namespace pxr::cli
