// The input is a SavePlan: a picture, the host's answers (which callback
// fails when, a cancel, a cleared pixelBuffer, a failing advanceProc) and a
// script of selectors. The save runs through PluginMain with our host;
// afterwards nothing may be held, a disturbed save must say so, and an
// undisturbed one must read back as the picture it was given.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ErrorCodes.h"
#include "FuzzSupport.h"
#include "Outcomes.h"
#include "PixarFormat.h"
#include "PluginEntry.h"
#include "SavePlan.h"
#include "Selectors.h"
#include "pxr/FaultInjector.h"
#include "pxr/host/Host.h"

namespace {

using pxr::FaultInjector;
using pxr::FaultPoint;
using pxr::MemoryFile;
using pxr::testkit::CodeOf;
using pxr::testkit::ReasonOf;
using pxr::fuzz::PlanPixels;
using pxr::fuzz::SaveOp;
using pxr::fuzz::SavePlan;
using pxr::host::Host;
using pxr::host::Image;

// Samples of one picture, so every run stays short.
constexpr int64_t kMaxSamples = int64_t{1} << 18;

// Cuts the height so that width x height x channels stays within kMaxSamples, with at least one
// row left. A width of 1000 with 3 channels allows 262144 / 3000 = 87 rows, so a height of 50
// passes unchanged and 500 becomes 87. A width or height of zero or less goes back as it came, so
// the unusual value still reaches the code under test; that early return also keeps the clamp's
// upper end from falling below 1. Zero channels count as one, to avoid dividing by zero.
int16_t BoundedHeight(int16_t width, int16_t height, int64_t channels) {
    if (width <= 0 || height <= 0) return height;
    const int64_t rows = kMaxSamples / (int64_t{width} * std::max<int64_t>(channels, 1));
    return static_cast<int16_t>(std::clamp<int64_t>(rows, 1, height));
}

// Carries the plan's fault into the injector. The point is taken modulo kPoints, so whatever byte
// the fuzzer supplies names an existing point. A mode outside the three listed leaves the injector
// as it was made.
void ArmFaults(const SavePlan& plan, FaultInjector* faults) {
    const auto point = static_cast<FaultPoint>(plan.faultPoint % FaultInjector::kPoints);
    switch (plan.faultMode) {
        case pxr::fuzz::faultAtTotal: faults->failAtTotal = plan.faultNth; break;
        case pxr::fuzz::faultNthOfPoint:
        case pxr::fuzz::faultFromNthOfPoint:
            faults->failPoint = point;
            faults->failNth = plan.faultNth;
            // The two modes share this case and differ in this flag alone: one failure at the nth
            // call of the point, or failures from the nth call on.
            faults->failFromThereOn = plan.faultMode == pxr::fuzz::faultFromNthOfPoint;
            break;
        default: break;
    }
}

// The picture as the plug-in must read it back: the channels it keeps.
void RequireReadsBack(const MemoryFile& written, int32_t width, int32_t height, int32_t planes,
                      const PlanPixels& source) {
    // Widened before multiplying, so the product is formed in 64 bits. The file must be 1024 bytes
    // plus the samples, rounded up to a multiple of 1024: 37 x 23 with 3 planes gives 2553 bytes,
    // and (1024 + 2553 + 1023) / 1024 * 1024 is 4096.
    const int64_t data = int64_t{width} * height * planes;
    PXR_FUZZ_REQUIRE(static_cast<int64_t>(written.bytes.size()) == (1024 + data + 1023) / 1024 * 1024);
    MemoryFile file;
    // The read works on a copy of the bytes with a fresh host that has no faults armed, so a
    // disturbance planned for the save cannot reach the check.
    file.bytes = written.bytes;
    Host reader(PluginMain);
    Image image;
    const auto status = pxr::host::ReadPicture(reader, pxr::host::Document{"", &file}, &image);
    pxr::fuzz::RequireNothingHeld(reader, reader.block(), file);
    if (status) std::fprintf(stderr, "read back: %d %s\n", CodeOf(status), ReasonOf(status).c_str());
    PXR_FUZZ_REQUIRE(!status);
    PXR_FUZZ_REQUIRE(image.width == width && image.height == height && image.channels == planes);
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(planes);
    for (int64_t r = 0; r < height; ++r)
        PXR_FUZZ_REQUIRE(source.SameRow(r, rowBytes, image.pixels.data() + static_cast<size_t>(r) * rowBytes));
}

// The host's own save driver, with faults and a cancel from the plan.
void SaveThroughDriver(const SavePlan& plan) {
    // Negative sizes become 0 here, because they are multiplied into the buffer size below. A
    // picture with a zero side or zero channels has no pixels but is still handed to SavePicture,
    // which must leave nothing held.
    Image image;
    image.channels = plan.channels % 6;  // 0 and 5 are the host's to refuse
    image.width = std::max<int16_t>(plan.width, 0);
    image.height = std::max<int16_t>(BoundedHeight(plan.width, plan.height, image.channels), 0);
    image.pixels.resize(image.rowBytes() * static_cast<size_t>(image.height));
    const PlanPixels source(plan.pixels);
    for (int64_t r = 0; r < image.height; ++r)
        source.Row(r, image.rowBytes(), image.pixels.data() + static_cast<size_t>(r) * image.rowBytes());

    MemoryFile file;
    FaultInjector faults;
    ArmFaults(plan, &faults);
    int aborts = 0;
    bool cancelled = false;
    pxr::host::HostOptions options;
    options.faults = &faults;
    // Answers yes at exactly one poll, the one numbered cancelAtAbort, counting from 1; a value of
    // 0 therefore cancels nothing. Later polls get a no again, so the save must act on the single
    // yes it was given.
    options.shouldCancel = [&] {
        if (++aborts == plan.cancelAtAbort) cancelled = true;
        return aborts == plan.cancelAtAbort;
    };
    Host host(PluginMain, options);
    const auto status = pxr::host::SavePicture(host, image, pxr::host::Document{"", &file});
    pxr::fuzz::RequireNothingHeld(host, host.block(), file);
    // A fault that fired or a cancel that was given must surface as a failed status. The exact
    // code is demanded only for a cancel without faults, since with both present either one may be
    // what is reported.
    if (faults.failures > 0 || cancelled) PXR_FUZZ_REQUIRE(status);
    if (cancelled && faults.failures == 0) PXR_FUZZ_REQUIRE(CodeOf(status) == errUserCancelled);
    if (!status && image.channels >= 1 && image.channels <= 4 && image.width >= 1 && image.height >= 1)
        RequireReadsBack(file, image.width, image.height, image.channels, source);
}

// The selectors by hand, in the plan's order, kept within what a host may
// do: no start while another start is unfinished, continues only on their
// own kind of operation, and every operation finished at the end.
class ScriptedSave {
public:
    // OptionsFor runs while host_ is being built, so it may use only plan_ and faults_, which are
    // declared earlier. The callbacks keep a pointer to this object, which must therefore stay in
    // place while the host is in use. The plane count is clamped to 1..4 for the height limit
    // alone; Call passes the plan's own value on.
    explicit ScriptedSave(const SavePlan& plan) : plan_(plan), host_(PluginMain, OptionsFor(plan)) {
        height_ = BoundedHeight(plan.width, plan.height, std::clamp<int16_t>(plan.planeCount, 1, 4));
        host_.locator().memory = &file_;
        host_.onAdvance = [this] { return Advance(); };
    }

    // An empty script means one complete save whose outcome is checked. A filled one is played
    // step by step, checked by the requirements inside the calls and by the check that nothing is
    // held at the end.
    void Run() {
        if (plan_.script.empty()) {
            WholeSave();
            RequireStandardOutcome();
        } else {
            for (uint8_t op : plan_.script) Step(static_cast<SaveOp>(op % pxr::fuzz::kOpCount));
        }
        // An operation left open by the script is finished here, since the final check would
        // otherwise meet its buffers. Call sets phase_ back to idle on a finish, so at most one of
        // these two is sent.
        if (phase_ == Phase::reading) Call(selectorReadFinish);
        if (phase_ == Phase::writing) Call(selectorWriteFinish);
        phase_ = Phase::idle;
        pxr::fuzz::RequireNothingHeld(host_, host_.block(), file_);
    }

private:
    // The operation now open. It decides which selectors Step lets through, whether Call writes
    // the picture's fields, and whether Advance fills the band or reads it.
    enum class Phase { idle, reading, writing };

    pxr::host::HostOptions OptionsFor(const SavePlan& plan) {
        ArmFaults(plan, &faults_);
        pxr::host::HostOptions options;
        options.faults = &faults_;
        options.shouldCancel = [this] {
            if (++aborts_ != plan_.cancelAtAbort) return false;
            cancelled_ = true;
            return true;
        };
        return options;
    }

    // Each selector of the script goes through here, so results_ holds the codes in the order
    // sent. While a read is open the picture's fields are left alone, so that the plan's size does
    // not overwrite the one the read is working with. A finish must leave pixelBuffer null and
    // closes the operation whatever code it gave.
    int16_t Call(int16_t selector) {
        HostParamBlock& b = host_.block();
        // What the host tells the plug-in about the picture before each call.
        if (phase_ != Phase::reading) {
            b.colorMode = plan_.colorMode;
            b.planeCount = plan_.planeCount;
            b.imageRows = height_;
            b.imageColumns = plan_.width;
        }
        const int16_t result = host_.Call(selector);
        results_.push_back(result);
        if (selector == selectorReadFinish || selector == selectorWriteFinish) {
            PXR_FUZZ_REQUIRE(b.pixelBuffer == nullptr);
            phase_ = Phase::idle;
        }
        return result;
    }

    // Plays the host supplying pixels. The band must cover full rows inside the bounded picture.
    // Its first row sits at the start of the buffer, so picture row r lands (r - top) row strides
    // in: for a band with top 20, row 20 goes to offset 0 and row 21 to rowStride.
    void FillBand() {
        HostParamBlock& b = host_.block();
        pxr::fuzz::RequireBandInBuffer(host_, b);
        const Rect16 a = b.area;
        PXR_FUZZ_REQUIRE(a.top >= 0 && a.bottom <= height_);
        PXR_FUZZ_REQUIRE(a.left == 0 && a.right == plan_.width);
        auto* bytes = static_cast<uint8_t*>(b.pixelBuffer);
        const auto rowUsed = static_cast<size_t>(a.right) * static_cast<size_t>(b.pixelStride);
        for (int64_t r = a.top; r < a.bottom; ++r) source_.Row(r, rowUsed, bytes + (r - a.top) * b.rowStride);
    }

    // The host's answer to each advance, counted from 1 over the object's whole life. A planned
    // failure returns before the band is touched and needs a code other than noError, or it would
    // count as success. Clearing comes last and still reports success, so the plug-in goes on with
    // a null pixelBuffer that it must notice itself.
    int16_t Advance() {
        ++advances_;
        HostParamBlock& b = host_.block();
        if (advances_ == plan_.failAtAdvance && plan_.advanceCode != noError) {
            advanceFailed_ = true;
            return plan_.advanceCode;
        }
        if (phase_ == Phase::writing) {
            FillBand();
        } else {
            const int64_t bytes = pxr::fuzz::RequireBandInBuffer(host_, b);
            volatile uint8_t sink = 0;
            const auto* at = static_cast<const uint8_t*>(b.pixelBuffer);
            for (int64_t i = 0; i < bytes; i += 61) sink = sink + at[i];
        }
        if (advances_ == plan_.clearAtAdvance) {
            cleared_ = true;
            b.pixelBuffer = nullptr;
        }
        return noError;
    }

    // The phase changes before the call so that an advance made during the start would already
    // fill the band. It stays at writing even if the start fails, which lets the continue and the
    // finish follow. The first band is filled here, after the start has described it; later ones
    // are filled in Advance.
    void WriteStart() {
        phase_ = Phase::writing;
        if (Call(selectorWriteStart) == noError && host_.block().pixelBuffer != nullptr) FillBand();
    }

    // Sends the whole sequence without looking at the codes, so a continue and a finish also
    // follow a failed start. wholeFirst_ marks where its results begin. Nothing is sent while
    // another operation is open.
    void WholeSave() {
        if (phase_ != Phase::idle) return;
        wholeFirst_ = results_.size();
        Call(selectorOptionsPrepare);
        Call(selectorOptionsStart);
        Call(selectorEstimatePrepare);
        Call(selectorEstimateStart);
        Call(selectorWritePrepare);
        WriteStart();
        Call(selectorWriteContinue);
        Call(selectorWriteFinish);
    }

    // Steps that would break the host's rules are dropped, not reported, so each script stays
    // playable. Starts need an idle phase. Continues and finishes are also let through when idle,
    // which tests them without a start before them.
    void Step(SaveOp op) {
        switch (op) {
            case pxr::fuzz::opNone: Call(selectorNone); break;
            case pxr::fuzz::opReadPrepare: Call(selectorReadPrepare); break;
            case pxr::fuzz::opReadStart:
                if (phase_ != Phase::idle) break;
                phase_ = Phase::reading;
                Call(selectorReadStart);
                break;
            case pxr::fuzz::opReadContinue:
                if (phase_ != Phase::writing) Call(selectorReadContinue);
                break;
            case pxr::fuzz::opReadFinish:
                if (phase_ != Phase::writing) Call(selectorReadFinish);
                break;
            case pxr::fuzz::opOptionsPrepare: Call(selectorOptionsPrepare); break;
            case pxr::fuzz::opOptionsStart:
                if (phase_ == Phase::idle) Call(selectorOptionsStart);
                break;
            case pxr::fuzz::opEstimate:
                if (phase_ != Phase::idle) break;
                Call(selectorEstimatePrepare);
                Call(selectorEstimateStart);
                break;
            case pxr::fuzz::opWritePrepare: Call(selectorWritePrepare); break;
            case pxr::fuzz::opWriteStart:
                if (phase_ == Phase::idle) WriteStart();
                break;
            case pxr::fuzz::opWriteContinue:
                if (phase_ != Phase::reading) Call(selectorWriteContinue);
                break;
            case pxr::fuzz::opWriteFinish:
                if (phase_ != Phase::reading) Call(selectorWriteFinish);
                break;
            case pxr::fuzz::opRefused: {
                static constexpr int16_t kRefused[] = {selectorRefused17, 20, -1};
                const int16_t selector = kRefused[(refusedTurn_++) % 3];
                // The code is checked strictly until a fault has fired; from then on another
                // result is accepted.
                PXR_FUZZ_REQUIRE(Call(selector) == errUnsupported || faults_.failures > 0);
                break;
            }
            case pxr::fuzz::opQuiet: {
                static constexpr int16_t kQuiet[] = {selectorOptionsContinue, selectorOptionsFinish,
                                                     selectorEstimateContinue, selectorEstimateFinish,
                                                     selectorNoAction19, selectorPropertyQuery};
                Call(kQuiet[(quietTurn_++) % 6]);
                break;
            }
            case pxr::fuzz::opNewDocument:
                if (phase_ == Phase::idle) host_.NewDocument();
                break;
            case pxr::fuzz::opWholeSave: WholeSave(); break;
            case pxr::fuzz::kOpCount: break;
        }
    }

    // The eight selectors in order: a disturbed save must end in a failure
    // code, an undisturbed one must read back as the picture.
    void RequireStandardOutcome() {
        // Run calls this right after WholeSave, so the slice holds exactly the codes of that one
        // save. When a cancel or a failed advance was the sole disturbance, its own code must be
        // among them, not just some failure.
        const std::vector<int16_t> whole(results_.begin() + static_cast<ptrdiff_t>(wholeFirst_), results_.end());
        const bool anyFailure = std::any_of(whole.begin(), whole.end(), [](int16_t r) { return r != noError; });
        if (faults_.failures > 0 || cancelled_ || advanceFailed_) PXR_FUZZ_REQUIRE(anyFailure);
        if (faults_.failures == 0 && !advanceFailed_ && cancelled_)
            PXR_FUZZ_REQUIRE(std::find(whole.begin(), whole.end(), errUserCancelled) != whole.end());
        if (faults_.failures == 0 && !cancelled_ && advanceFailed_)
            PXR_FUZZ_REQUIRE(std::find(whole.begin(), whole.end(), plan_.advanceCode) != whole.end());
        if (anyFailure || cleared_ || faults_.failures > 0) return;
        const int16_t mode = plan_.colorMode;
        // Only modes 1 and 3 with a real size and at least one plane are read back. The planes
        // kept are at most 2 in mode 1 and 4 in mode 3, so 3 planes in mode 1 come back as 2, and
        // 7 in mode 3 as 4.
        if ((mode != 1 && mode != 3) || plan_.width < 1 || height_ < 1 || plan_.planeCount < 1) return;
        const int32_t planes = std::min<int32_t>(plan_.planeCount, mode == 1 ? 2 : 4);
        RequireReadsBack(file_, plan_.width, height_, planes, source_);
    }

    // The order of these members matters: source_ is built from plan_, and host_ from options that
    // point at faults_. The plan is held by reference and must outlive this object.
    const SavePlan& plan_;
    const PlanPixels source_{plan_.pixels};
    FaultInjector faults_;
    MemoryFile file_;
    Host host_;
    int16_t height_ = 0;
    Phase phase_ = Phase::idle;
    std::vector<int16_t> results_;
    size_t wholeFirst_ = 0;
    int aborts_ = 0;
    int advances_ = 0;
    bool cancelled_ = false;
    bool cleared_ = false;
    bool advanceFailed_ = false;
    unsigned refusedTurn_ = 0;
    unsigned quietTurn_ = 0;
};

}  // namespace

// The plan is decoded first and outlives both routes, as ScriptedSave keeps a reference to it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SavePlan plan = SavePlan::Decode(data, size);
    if (plan.route == pxr::fuzz::routeSavePicture) {
        SaveThroughDriver(plan);
    } else {
        ScriptedSave save(plan);
        save.Run();
    }
    return 0;
}
