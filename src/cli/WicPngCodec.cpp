// PNG in pxr.exe through the Windows Imaging Component: Windows's own PNG
// decoder and encoder, over a stream of ours on pxr's files. Pictures come
// out as the libpng build gives them:
// - the channels follow the file's colour type and transparency: gray, gray
//   with a tRNS chunk and gray+alpha give gray or gray+alpha; RGB, palette
//   (with tRNS: RGBA) and RGBA give RGB or RGBA; gray of 1, 2 or 4 bits is
//   spread over 0-255. WIC says little of these, so the header is read here;
// - 16-bit samples are rounded to 8 (v * 255 / 65535), here, from WIC's
//   16-bit formats: WIC's own conversion keeps only the high byte.
// PNG is written by PngEncoder.cpp, as on Linux.
#include <io.h>
#include <libdeflate.h>
#include <zlib.h>
#include <windows.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Codecs.h"
#include "SampleDepth.h"
#include "pxr/WideText.h"

namespace pxr::cli {

namespace {

using Microsoft::WRL::ComPtr;

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// WIC's codes have no system text: the ones a damaged file brings, in words.
const char* WicWords(HRESULT hr) {
    switch (hr) {
        case WINCODEC_ERR_UNKNOWNIMAGEFORMAT: return "WIC does not take it for a PNG file";
        case WINCODEC_ERR_BADHEADER: return "WIC finds its header invalid";
        case WINCODEC_ERR_BADIMAGE: return "WIC finds its picture data invalid";
        case WINCODEC_ERR_BADSTREAMDATA: return "WIC finds its data invalid";
        case WINCODEC_ERR_FRAMEMISSING: return "it holds no picture";
        case WINCODEC_ERR_IMAGESIZEOUTOFRANGE: return "the picture is too large for WIC";
        case WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT: return "WIC does not take its pixel format";
        case WINCODEC_ERR_STREAMREAD: return "WIC could not read it";
        case WINCODEC_ERR_STREAMWRITE: return "WIC could not write it";
        default: return nullptr;
    }
}

std::string HresultText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    if (const char* words = WicWords(hr)) return std::string(words) + " (WIC error " + code + ")";
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = n != 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) LocalFree(text);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ' ||
                              words.back() == L'.'))
        words.pop_back();
    if (words.empty()) return std::string("WIC error ") + code;
    return Narrow(words) + " (WIC error " + code + ")";
}

// COM for this thread and WIC's factory, for as long as a codec lives.
class Wic {
public:
    Wic() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Set up otherwise by someone else already: theirs to undo.
        initialized_ = SUCCEEDED(hr);
        if (!initialized_ && hr != RPC_E_CHANGED_MODE) result_ = hr;
    }
    ~Wic() {
        factory_.Reset();
        if (initialized_) CoUninitialize();
    }
    Wic(const Wic&) = delete;
    Wic& operator=(const Wic&) = delete;

    Outcome Start(const std::string& name) {
        if (FAILED(result_)) return Fail(name, "cannot start COM for WIC: " + HresultText(result_));
        const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_PPV_ARGS(factory_.GetAddressOf()));
        if (FAILED(hr)) return Fail(name, "cannot start WIC: " + HresultText(hr));
        return std::nullopt;
    }
    IWICImagingFactory* factory() const { return factory_.Get(); }

private:
    bool initialized_ = false;
    HRESULT result_ = S_OK;
    ComPtr<IWICImagingFactory> factory_;
};

// An IStream over an open File, which stays the caller's, for WIC's
// decoder: reads go through its buffer; seeking, which the decoder does,
// needs a file that can seek (every input is a regular file). The first
// failure is kept, with errno, so that messages say what went wrong with
// the file. Nothing is written through it.
class FileStream final : public IStream {
public:
    explicit FileStream(File& file) : file_(file) {}

    // IUnknown. The stream is a member of its codec and outlives every
    // reference WIC holds (WIC's objects go first), so counting ends nothing.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_ISequentialStream) || IsEqualIID(id, IID_IStream)) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&references_)); }

    // ISequentialStream.
    HRESULT STDMETHODCALLTYPE Read(void* destination, ULONG count, ULONG* done) override {
        errno = 0;
        const size_t got = file_.Read(destination, count);
        position_ += got;
        if (done != nullptr) *done = static_cast<ULONG>(got);
        if (got == count) return S_OK;
        if (std::ferror(file_.stream())) {
            Keep(errno != 0 ? errno : EIO);
            return STG_E_READFAULT;
        }
        endOfFile_ = true;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* done) override {
        if (done != nullptr) *done = 0;
        return STG_E_ACCESSDENIED;
    }

    // IStream.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* where) override {
        int64_t target = 0;
        switch (origin) {
            case STREAM_SEEK_SET: target = move.QuadPart; break;
            case STREAM_SEEK_CUR: target = static_cast<int64_t>(position_) + move.QuadPart; break;
            case STREAM_SEEK_END: {
                int64_t size = 0;
                if (!Size(&size)) return STG_E_INVALIDFUNCTION;
                target = size + move.QuadPart;
                break;
            }
            default: return STG_E_INVALIDFUNCTION;
        }
        if (target < 0) return STG_E_INVALIDFUNCTION;
        // Asked where it is, a pipe can answer too.
        if (static_cast<uint64_t>(target) != position_) {
            if (_fseeki64(file_.stream(), target, SEEK_SET) != 0) return STG_E_INVALIDFUNCTION;
            position_ = static_cast<uint64_t>(target);
            endOfFile_ = false;
        }
        if (where != nullptr) where->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        int64_t size = 0;
        if (Size(&size)) stat->cbSize.QuadPart = static_cast<ULONGLONG>(size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    int savedErrno() const { return savedErrno_; }
    bool endOfFile() const { return endOfFile_; }

private:
    void Keep(int error) {
        if (savedErrno_ == 0) savedErrno_ = error;
    }
    bool Size(int64_t* size) const {
        const int64_t n = _filelengthi64(_fileno(file_.stream()));
        if (n < 0) return false;
        // Bytes still in the buffer count as written.
        *size = std::max<int64_t>(n, static_cast<int64_t>(position_));
        return true;
    }

    File& file_;
    LONG references_ = 1;
    uint64_t position_ = 0;
    int savedErrno_ = 0;
    bool endOfFile_ = false;
};

// What the header says of the picture's channels: the colour type from
// IHDR, and whether a tRNS chunk comes before the pixel data.
struct PngHeader {
    int colorType = 0;
    int bitDepth = 8;
    bool transparency = false;
    int channels() const {
        const bool gray = colorType == 0 || colorType == 4;
        const bool alpha = colorType == 4 || colorType == 6 || transparency;
        return (gray ? 1 : 3) + (alpha ? 1 : 0);
    }
};

uint32_t BigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Whether IHDR's fields make a picture PNG allows.
bool ValidHeader(const uint8_t* ihdr) {
    const uint32_t width = BigEndian32(ihdr), height = BigEndian32(ihdr + 4);
    const int depth = ihdr[8], type = ihdr[9];
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) return false;
    const bool depthFits = type == 0   ? depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
                           : type == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
                           : type == 2 || type == 4 || type == 6 ? depth == 8 || depth == 16
                                                                  : false;
    return depthFits && ihdr[10] == 0 && ihdr[11] == 0 && ihdr[12] <= 1;
}

// Reads the chunks to IEND (the signature already read), checking them as
// libpng does on Linux, so that a file gets the same verdict on both: each
// chunk's length within PNG's bound and its type four letters; IHDR first
// and valid; every critical chunk (IHDR, PLTE, IDAT, IEND) with a CRC that
// holds and no unknown one; pixel data before IEND, and IEND whole (what
// follows it is not looked at). A bad CRC of an ancillary chunk is passed
// over, as libpng passes over the chunk. Then back to the start for WIC.
Outcome ReadHeader(File& file, const std::string& name, PngHeader* header) {
    const auto ended = [&] {
        return std::ferror(file.stream()) ? Fail(name, "cannot read the file: " + DescribeErrno(errno))
                                          : Fail(name, "the file ends inside the PNG data");
    };
    const auto damaged = [&](const std::string& why) { return Fail(name, "the PNG data is damaged: " + why); };
    std::vector<uint8_t> piece(size_t{64} << 10);
    bool first = true, pixels = false;
    for (;;) {
        uint8_t head[8];
        if (file.Read(head, 8) != 8) return ended();
        const uint32_t length = BigEndian32(head);
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (length > 0x7fffffffu) return damaged("a chunk claims " + std::to_string(length) + " bytes");
        for (const char c : type)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return damaged("invalid chunk type");
        if (first && (type != "IHDR" || length != 13)) return damaged("it does not start with IHDR");
        const bool critical = type[0] >= 'A' && type[0] <= 'Z';
        if (critical && type != "IHDR" && type != "PLTE" && type != "IDAT" && type != "IEND")
            return damaged(type + ": unknown critical chunk");
        uLong crc = crc32(0, head + 4, 4);
        for (uint32_t left = length; left > 0;) {
            const size_t n = std::min<size_t>(left, piece.size());
            if (file.Read(piece.data(), n) != n) return ended();
            if (first && left == length) {
                if (!ValidHeader(piece.data())) return damaged("IHDR: invalid");
                header->bitDepth = piece[8];
                header->colorType = piece[9];
            }
            crc = crc32(crc, piece.data(), static_cast<uInt>(n));
            left -= static_cast<uint32_t>(n);
        }
        uint8_t stored[4];
        if (file.Read(stored, 4) != 4) return ended();
        if (critical && BigEndian32(stored) != static_cast<uint32_t>(crc)) return damaged(type + ": CRC error");
        first = false;
        if (type == "IDAT") pixels = true;
        if (type == "tRNS" && !pixels) header->transparency = true;
        if (type == "IEND") {
            if (!pixels) return damaged("no picture data before IEND");
            break;
        }
    }
    if (_fseeki64(file.stream(), 0, SEEK_SET) != 0) return Fail(name, "cannot read the file: " + DescribeErrno(errno));
    return std::nullopt;
}

// How the samples WIC delivers lie: 8 or 16 bits, gray, BGR(A) or RGB(A).
enum class Layout { gray8, gray16, bgr8, bgra8, rgb16, rgba16 };

int BytesPerPixel(Layout layout) {
    switch (layout) {
        case Layout::gray8: return 1;
        case Layout::gray16: return 2;
        case Layout::bgr8: return 3;
        case Layout::bgra8: return 4;
        case Layout::rgb16: return 6;
        case Layout::rgba16: return 8;
    }
    return 8;
}

// The layouts taken as WIC decodes them; anything else (palettes, gray of
// fewer than 8 bits, ...) goes through WIC's converter to BGRA first.
bool NativeLayout(const WICPixelFormatGUID& format, Layout* layout) {
    static const struct {
        const GUID* format;
        Layout layout;
    } kTaken[] = {{&GUID_WICPixelFormat8bppGray, Layout::gray8}, {&GUID_WICPixelFormat16bppGray, Layout::gray16},
                  {&GUID_WICPixelFormat24bppBGR, Layout::bgr8},   {&GUID_WICPixelFormat32bppBGRA, Layout::bgra8},
                  {&GUID_WICPixelFormat48bppRGB, Layout::rgb16},  {&GUID_WICPixelFormat64bppRGBA, Layout::rgba16}};
    for (const auto& taken : kTaken)
        if (IsEqualGUID(format, *taken.format)) {
            *layout = taken.layout;
            return true;
        }
    return false;
}

bool IsSixteen(Layout layout) { return layout == Layout::gray16 || layout == Layout::rgb16 || layout == Layout::rgba16; }

// One row of WIC's 16-bit samples as a row of `channels` 16-bit samples (the
// machine's words, as WIC's are). A gray picture WIC delivers in colour has
// its gray in every colour; a missing alpha is opaque.
void ConvertSixteenRow(Layout layout, const uint8_t* in, int32_t width, int channels, uint8_t* row) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(BytesPerPixel(layout) / 2);
    const int wicChannels = BytesPerPixel(layout) / 2;
    if (wicChannels == channels) {
        std::memcpy(row, in, n * 2);
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        uint16_t v[4] = {0, 0, 0, 65535};
        std::memcpy(v, in + static_cast<size_t>(x) * static_cast<size_t>(wicChannels) * 2,
                    static_cast<size_t>(wicChannels) * 2);
        if (wicChannels == 1) v[1] = v[2] = v[0];
        uint16_t out[4];
        switch (channels) {
            case 1: out[0] = v[1]; break;
            case 2: out[0] = v[1], out[1] = v[3]; break;
            case 3: out[0] = v[0], out[1] = v[1], out[2] = v[2]; break;
            default: out[0] = v[0], out[1] = v[1], out[2] = v[2], out[3] = v[3]; break;
        }
        std::memcpy(row + static_cast<size_t>(x) * static_cast<size_t>(channels) * 2, out,
                    static_cast<size_t>(channels) * 2);
    }
}

// One row of WIC's samples as rows of `channels` 8-bit samples. A gray
// picture WIC delivers in colour has its gray in every colour; a missing
// alpha is opaque.
void ConvertRow(Layout layout, const uint8_t* in, int32_t width, int channels, uint8_t* out) {
    const auto put = [&](uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        switch (channels) {
            case 1: *out++ = g; break;
            case 2: *out++ = g, *out++ = a; break;
            case 3: *out++ = r, *out++ = g, *out++ = b; break;
            default: *out++ = r, *out++ = g, *out++ = b, *out++ = a; break;
        }
    };
    const auto sample16 = [](const uint8_t* p, int i) {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);  // WIC's 16-bit samples are little-endian words
        return client::SixteenToByte(v);
    };
    if (layout == Layout::gray8 && channels == 1) {
        std::memcpy(out, in, static_cast<size_t>(width));
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        switch (layout) {
            case Layout::gray8: put(in[x], in[x], in[x], 255); break;
            case Layout::gray16: {
                const uint8_t g = sample16(in, x);
                put(g, g, g, 255);
                break;
            }
            case Layout::bgr8: put(in[3 * x + 2], in[3 * x + 1], in[3 * x], 255); break;
            case Layout::bgra8: put(in[4 * x + 2], in[4 * x + 1], in[4 * x], in[4 * x + 3]); break;
            case Layout::rgb16:
                put(sample16(in, 3 * x), sample16(in, 3 * x + 1), sample16(in, 3 * x + 2), 255);
                break;
            case Layout::rgba16:
                put(sample16(in, 4 * x), sample16(in, 4 * x + 1), sample16(in, 4 * x + 2), sample16(in, 4 * x + 3));
                break;
        }
    }
}

// How many rows WIC is handed or asked for at once: a few MiB of its samples.
int32_t BandRows(size_t rowBytes) {
    constexpr size_t kBand = 4 << 20;
    return static_cast<int32_t>(std::clamp<size_t>(kBand / std::max<size_t>(rowBytes, 1), 1, 1024));
}

class WicPngDecoder final : public Decoder {
public:
    WicPngDecoder(File& file, std::string name, bool deep)
        : name_(std::move(name)), file_(file), stream_(file), deep_(deep) {}
    WicPngDecoder(const WicPngDecoder&) = delete;
    WicPngDecoder& operator=(const WicPngDecoder&) = delete;

    // The signature already read and found right.
    Outcome Open() {
        PngHeader header;
        if (auto failure = ReadHeader(file_, name_, &header)) return failure;
        channels_ = header.channels();
        sampleBits_ = header.bitDepth;
        if (auto failure = wic_.Start(name_)) return failure;
        HRESULT hr = wic_.factory()->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder_.GetAddressOf());
        if (SUCCEEDED(hr)) hr = decoder_->Initialize(&stream_, WICDecodeMetadataCacheOnDemand);
        if (SUCCEEDED(hr)) hr = decoder_->GetFrame(0, frame_.GetAddressOf());
        UINT width = 0, height = 0;
        if (SUCCEEDED(hr)) hr = frame_->GetSize(&width, &height);
        WICPixelFormatGUID format{};
        if (SUCCEEDED(hr)) hr = frame_->GetPixelFormat(&format);
        if (FAILED(hr)) return Failed(hr);
        if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
            return Fail(name_, "the PNG data is damaged: the picture is " + std::to_string(width) + " x " +
                                   std::to_string(height));
        width_ = static_cast<int32_t>(width);
        height_ = static_cast<int32_t>(height);
        source_ = frame_;
        if (!NativeLayout(format, &layout_)) {
            ComPtr<IWICFormatConverter> converter;
            hr = wic_.factory()->CreateFormatConverter(converter.GetAddressOf());
            if (SUCCEEDED(hr))
                hr = converter->Initialize(frame_.Get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                           nullptr, 0.0, WICBitmapPaletteTypeCustom);
            if (FAILED(hr)) return Fail(name_, "WIC cannot give this PNG's pixels as BGRA: " + HresultText(hr));
            source_ = converter;
            layout_ = Layout::bgra8;
        }
        if (static_cast<uint64_t>(width_) * static_cast<uint64_t>(BytesPerPixel(layout_)) >
            std::numeric_limits<UINT>::max())
            return Fail(name_, "the picture is too wide for WIC (" + std::to_string(width_) + " pixels)");
        sixteen_ = deep_ && sampleBits_ == 16 && IsSixteen(layout_);
        return std::nullopt;
    }

    host::PictureShape shape() const override {
        host::PictureShape shape{width_, height_, channels_};
        shape.sampleBytes = sixteen_ ? 2 : 1;
        return shape;
    }
    int sampleBits() const override { return sampleBits_; }

    Outcome Rows(int32_t top, int32_t count, uint8_t* rows, size_t stride) override {
        if (auto failure = ReadRows(top, count, rows, stride)) return Keep(std::move(*failure));
        return {};
    }

private:
    Outcome ReadRows(int32_t top, int32_t count, uint8_t* rows, size_t stride) {
        const size_t wicRow = static_cast<size_t>(width_) * static_cast<size_t>(BytesPerPixel(layout_));
        const int32_t band = BandRows(wicRow);
        try {
            samples_.resize(wicRow * static_cast<size_t>(std::min(band, count)));
        } catch (const std::bad_alloc&) {
            return Fail(name_, "not enough memory to read the PNG file");
        }
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min(band, count - done);
            const WICRect rect{0, top + done, width_, n};
            const HRESULT hr = source_->CopyPixels(&rect, static_cast<UINT>(wicRow),
                                                   static_cast<UINT>(wicRow * static_cast<size_t>(n)), samples_.data());
            if (FAILED(hr)) return Failed(hr);
            for (int32_t r = 0; r < n; ++r)
                (sixteen_ ? ConvertSixteenRow : ConvertRow)(layout_, samples_.data() + static_cast<size_t>(r) * wicRow,
                                                      width_, channels_, rows + static_cast<size_t>(done + r) * stride);
            done += n;
        }
        return std::nullopt;
    }

    Failure Failed(HRESULT hr) const {
        if (stream_.savedErrno() != 0) return Fail(name_, "cannot read the file: " + DescribeErrno(stream_.savedErrno()));
        if (stream_.endOfFile()) return Fail(name_, "the file ends inside the PNG data");
        if (hr == E_OUTOFMEMORY) return Fail(name_, "not enough memory for the picture");
        return Fail(name_, "the PNG data is damaged: " + HresultText(hr));
    }

    std::string name_;
    File& file_;
    Wic wic_;  // first in, last out: the objects below are WIC's
    FileStream stream_;
    ComPtr<IWICBitmapDecoder> decoder_;
    ComPtr<IWICBitmapFrameDecode> frame_;
    ComPtr<IWICBitmapSource> source_;
    bool deep_;
    bool sixteen_ = false;  // 16-bit rows: a 16-bit PNG, asked for deep
    Layout layout_ = Layout::bgra8;
    int32_t width_ = 0, height_ = 0;
    int channels_ = 0;
    int sampleBits_ = 8;
    std::vector<uint8_t> samples_;
};

}  // namespace

bool PngDecoderSeeks() { return true; }

Outcome OpenPngDecoder(File& file, const std::string& name, std::unique_ptr<Decoder>* decoder, bool deep) {
    uint8_t signature[8] = {};
    if (file.Read(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0) return Fail(name, "not a PNG file");
    auto png = std::make_unique<WicPngDecoder>(file, name, deep);
    if (auto failure = png->Open()) return failure;
    *decoder = std::move(png);
    return std::nullopt;
}

std::string PngLibraries() {
    return std::string("PNG read through the Windows Imaging Component (WIC), written with libdeflate ") +
           LIBDEFLATE_VERSION_STRING + ", zlib " + zlibVersion();
}

}  // namespace pxr::cli
