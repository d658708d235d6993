/*
 * Averages a picture down while it is still arriving and hands finished rows on to the target
 * sink. Begin settles the size and builds the maps from picture cells to target cells. After that
 * each piece goes through Mapped, Add puts it into 64-bit sums, and Flush divides and sends the
 * target rows that are complete. Where the size stays the same, rows or pieces pass straight on,
 * with stored words mapped first. Begin must come before the rest, as they depend on the shape,
 * maps and flags it sets.
 */
#include "ScaledSink.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "ErrorCodes.h"

namespace pxr::client {
namespace {

// A piece's rows added into the sums of the target rows they fall into:
// channels samples a pixel, the last one alpha where there are two or four.
template <typename Sample, int channels>
void AddPiece(const host::RowSink::Piece& piece, const int32_t* rowOf, const int32_t* columnOf, int32_t first,
              std::deque<std::vector<uint64_t>>& held) {
    constexpr bool alpha = channels % 2 == 0;
    for (int32_t r = 0; r < piece.rows; ++r) {
        // held starts at target row first, so a row's index is its target row less first. Add has
        // already opened every row the piece reaches; a piece must not reach back into a row
        // already flushed, as the index would be negative.
        uint64_t* sums = held[static_cast<size_t>(rowOf[piece.top + r] - first)].data();
        const auto* from = reinterpret_cast<const Sample*>(piece.pixels + static_cast<size_t>(r) * piece.stride);
        for (int32_t x = piece.left; x < piece.left + piece.columns; ++x, from += channels) {
            uint64_t* sum = sums + static_cast<size_t>(columnOf[x]) * channels;
            if constexpr (alpha) {
                // Colours are summed times alpha, and Means divides by the alpha sum: 8-bit
                // colours 200 and 100 with alphas 255 and 0 sum to 51000 over 255, which gives
                // 200. A 16-bit product stays below 2^32, so 64 bits hold the sum of 2^32 pixels.
                const uint64_t weight = from[channels - 1];
                for (int c = 0; c < channels - 1; ++c) sum[c] += from[c] * weight;
                sum[channels - 1] += weight;
            } else {
                for (int c = 0; c < channels; ++c) sum[c] += from[c];
            }
        }
    }
}

template <typename Sample>
void AddPiece(int channels, const host::RowSink::Piece& piece, const int32_t* rowOf, const int32_t* columnOf,
              int32_t first, std::deque<std::vector<uint64_t>>& held) {
    // Makes the channel count a compile-time constant, so that the loops over a pixel have a fixed
    // length. Any count but 1, 2 or 3 is taken as 4.
    switch (channels) {
        case 1: return AddPiece<Sample, 1>(piece, rowOf, columnOf, first, held);
        case 2: return AddPiece<Sample, 2>(piece, rowOf, columnOf, first, held);
        case 3: return AddPiece<Sample, 3>(piece, rowOf, columnOf, first, held);
        default: return AddPiece<Sample, 4>(piece, rowOf, columnOf, first, held);
    }
}

// A target row's means from its sums; pixels[x] source pixels fell into
// column x.
template <typename Sample>
void Means(const uint64_t* sums, int32_t width, int channels, bool alpha, const int32_t* columnCount, int32_t rows,
           Sample* to) {
    for (int32_t x = 0; x < width; ++x, sums += channels, to += channels) {
        // Never zero: the target is no larger than the picture in either direction, so Spread
        // gives every target column and row at least one picture cell.
        const uint64_t pixels = static_cast<uint64_t>(columnCount[x]) * static_cast<uint64_t>(rows);
        if (!alpha) {
            // Adding half the divisor first rounds the mean: a sum of 5 over 2 pixels gives (5 +
            // 1) / 2 = 3.
            for (int c = 0; c < channels; ++c) to[c] = static_cast<Sample>((sums[c] + pixels / 2) / pixels);
            continue;
        }
        const uint64_t weight = sums[channels - 1];
        for (int c = 0; c < channels - 1; ++c)
            to[c] = weight == 0 ? Sample{0} : static_cast<Sample>((sums[c] + weight / 2) / weight);
        to[channels - 1] = static_cast<Sample>((weight + pixels / 2) / pixels);
    }
}

// Which of count target cells each of total source cells falls into, and
// how many fall into each.
void Spread(int32_t total, int32_t count, std::vector<int32_t>* of, std::vector<int32_t>* per) {
    of->resize(static_cast<size_t>(total));
    per->assign(static_cast<size_t>(count), 0);
    // The product is taken in 64 bits, as two large sizes would overflow 32. Five cells into two
    // go to 0, 0, 0, 1, 1, so the counts are 3 and 2.
    for (int32_t i = 0; i < total; ++i) {
        (*of)[static_cast<size_t>(i)] = static_cast<int32_t>(static_cast<int64_t>(i) * count / total);
        ++(*per)[static_cast<size_t>((*of)[static_cast<size_t>(i)])];
    }
}

}  // namespace

ScaledSink::ScaledSink(host::RowSink& target, Choose choose, Samples sixteenBits)
    : target_(target), choose_(std::move(choose)), sixteenBits_(sixteenBits) {}

Outcome ScaledSink::Begin(const host::PictureShape& shape) {
    shape_ = shape;
    int32_t width = shape.width, height = shape.height;
    // Width and height start as the picture's own, so a choice that leaves them alone means no
    // scaling.
    if (Outcome refused = choose_(shape, &width, &height)) return refused;
    // Both directions must fit within the picture and at least one be smaller. For a 100 x 50
    // picture, a choice of 50 x 60 is passed on unscaled, and so is a zero or negative size.
    scaled_ = width >= 1 && height >= 1 && width <= shape.width && height <= shape.height &&
              (width < shape.width || height < shape.height);
    mapWords_ = shape.sampleBytes == 2 && sixteenBits_ == Samples::words;
    scaledShape_ = shape;
    if (scaled_) {
        scaledShape_.width = width;
        scaledShape_.height = height;
        try {
            Spread(shape.width, width, &columnOf_, &columnCount_);
            std::vector<int32_t> rowCount;
            Spread(shape.height, height, &rowOf_, &rowCount);
            rowEnd_.resize(static_cast<size_t>(height));
            int32_t end = 0;
            // A running total of the counts: 3 and 2 picture rows give ends of 3 and 5.
            for (int32_t y = 0; y < height; ++y) rowEnd_[static_cast<size_t>(y)] = end += rowCount[static_cast<size_t>(y)];
            row_.resize(scaledShape_.rowBytes());
        } catch (const std::bad_alloc&) {
            return Fail({}, "there is no memory to scale the " + std::to_string(shape.width) + " x " +
                                std::to_string(shape.height) + " picture",
                        errOutOfMemory);
        }
    }
    // The target is asked whether it takes pieces only after its Begin, since the answer may
    // depend on the shape, as this class's own does.
    if (Outcome failed = target_.Begin(scaledShape_)) return failed;
    targetPieces_ = target_.TakesPieces();
    return {};
}

// Scaling needs pieces whatever the target takes, because only Pieces adds and flushes; Rows just
// passes on.
bool ScaledSink::TakesPieces() const { return scaled_ || targetPieces_; }

const uint8_t* ScaledSink::Mapped(const uint8_t* rows, int32_t count, int32_t columns, size_t* stride) {
    if (!mapWords_) return rows;
    // Mapped rows are packed without gaps, so the caller's stride is changed to match. The result
    // lies in mapped_ and lasts only until the next call.
    const size_t samples = static_cast<size_t>(columns) * static_cast<size_t>(shape_.channels);
    mapped_.resize(samples * static_cast<size_t>(count));
    for (int32_t r = 0; r < count; ++r)
        MapSamples(Samples::words, Samples::sixteen, rows + static_cast<size_t>(r) * *stride,
                   reinterpret_cast<uint8_t*>(mapped_.data() + samples * static_cast<size_t>(r)), samples);
    *stride = samples * 2;
    return reinterpret_cast<const uint8_t*>(mapped_.data());
}

Outcome ScaledSink::Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) {
    // Only where the picture passes on as it is, to a target of rows.
    try {
        // Mapped changes stride, so it needs a statement of its own: within the call below, the
        // order in which the arguments are evaluated is not fixed.
        const uint8_t* mapped = Mapped(rows, count, shape_.width, &stride);
        return target_.Rows(top, count, mapped, stride);
    } catch (const std::bad_alloc&) {
        return Fail({}, "there is no memory for a row of the picture", errOutOfMemory);
    }
}

Outcome ScaledSink::Pieces(const Piece& piece) {
    try {
        Piece mapped = piece;
        mapped.pixels = Mapped(piece.pixels, piece.rows, piece.columns, &mapped.stride);
        if (!scaled_) return target_.Pieces(mapped);
        Add(mapped);
        return Flush(piece.complete);
    } catch (const std::bad_alloc&) {
        return Fail({}, "there is no memory to scale the " + std::to_string(shape_.width) + " x " +
                            std::to_string(shape_.height) + " picture",
                    errOutOfMemory);
    }
}

// Throws std::bad_alloc.
void ScaledSink::Add(const Piece& piece) {
    const size_t sums = static_cast<size_t>(scaledShape_.width) * static_cast<size_t>(shape_.channels);
    const int32_t last = rowOf_[static_cast<size_t>(piece.top + piece.rows - 1)];
    // Opens rows up to the last one the piece reaches, so that held_ stays an unbroken run from
    // first_.
    while (first_ + static_cast<int32_t>(held_.size()) <= last) {
        std::vector<uint64_t> row;
        if (!spare_.empty()) {
            row = std::move(spare_.back());
            spare_.pop_back();
        }
        // A spare row still carries old sums, so it is zeroed here; its memory is used again.
        row.assign(sums, 0);
        held_.push_back(std::move(row));
    }
    if (shape_.sampleBytes == 1)
        AddPiece<uint8_t>(shape_.channels, piece, rowOf_.data(), columnOf_.data(), first_, held_);
    else
        AddPiece<uint16_t>(shape_.channels, piece, rowOf_.data(), columnOf_.data(), first_, held_);
}

// Target rows whose picture rows are all in go to the target, in order.
Outcome ScaledSink::Flush(int32_t complete) {
    const int channels = shape_.channels;
    const bool alpha = channels % 2 == 0;
    // complete counts the picture's rows that are in, from the top. With ends of 3 and 5, a
    // complete of 4 sends target row 0 and keeps row 1 held.
    while (first_ < scaledShape_.height && !held_.empty() && complete >= rowEnd_[static_cast<size_t>(first_)]) {
        const int32_t rows = rowEnd_[static_cast<size_t>(first_)] - (first_ == 0 ? 0 : rowEnd_[static_cast<size_t>(first_ - 1)]);
        const uint64_t* sums = held_.front().data();
        if (shape_.sampleBytes == 1)
            Means(sums, scaledShape_.width, channels, alpha, columnCount_.data(), rows, row_.data());
        else
            Means(sums, scaledShape_.width, channels, alpha, columnCount_.data(), rows,
                  reinterpret_cast<uint16_t*>(row_.data()));
        spare_.push_back(std::move(held_.front()));
        held_.pop_front();
        // first_ moves on together with held_, before the target is called, so the two still agree
        // if the target fails.
        const int32_t top = first_++;
        // The whole row goes as a single piece, with top + 1 target rows complete. row_ is filled
        // again for the next row, so the target must be done with it when the call returns.
        const Outcome given = targetPieces_ ? target_.Pieces({top, 0, 1, scaledShape_.width, row_.data(),
                                                              row_.size(), top + 1})
                                            : target_.Rows(top, 1, row_.data(), row_.size());
        if (given) return given;
    }
    return {};
}

}  // namespace pxr::client
