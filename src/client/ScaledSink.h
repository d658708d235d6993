// A picture averaged down to a smaller size as the plug-in hands its pieces
// over, for thumbnails and previews (the gdk-pixbuf loader at a size, Qt's
// scaled reads): what is held is the sums of the target rows that the tile
// row in hand reaches, never the picture nor a tile row of it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "SampleDepth.h"
#include "pxr/host/Host.h"

namespace pxr::client {

// Each target pixel is the mean of the picture's pixels that fall into it
// (column x into x * width / picture's width, rows alike), colours weighted
// by their alpha so that transparent pixels lend no colour, rounded half up.
// 16-bit samples are averaged as 16-bit integers (stored words mapped so
// first), and reach the target so.
class ScaledSink final : public host::RowSink {
public:
    // The size a picture of that shape is averaged down to, chosen when its
    // shape is known; a failure ends the read. A size larger than the
    // picture in either direction is taken as the picture's own.
    using Choose = std::function<Outcome(const host::PictureShape& shape, int32_t* width, int32_t* height)>;

    // target takes the averaged picture, or the picture as it comes where it
    // is not made smaller: its shape, then its rows (or pieces, if it takes
    // them). sixteenBits says what 16-bit samples are: stored words, mapped
    // to 16-bit integers, or 16-bit integers already.
    ScaledSink(host::RowSink& target, Choose choose, Samples sixteenBits = Samples::words);

    Outcome Begin(const host::PictureShape& shape) override;
    Outcome Rows(int32_t top, int32_t count, const uint8_t* rows, size_t stride) override;
    bool TakesPieces() const override;
    Outcome Pieces(const Piece& piece) override;

    // Whether the picture is being made smaller (known from Begin on).
    bool scaled() const { return scaled_; }

private:
    // Rows of stored words mapped to 16-bit integers in mapped_, or the rows
    // themselves where nothing needs mapping.
    const uint8_t* Mapped(const uint8_t* rows, int32_t count, int32_t columns, size_t* stride);
    void Add(const Piece& piece);
    Outcome Flush(int32_t complete);

    host::RowSink& target_;
    Choose choose_;
    Samples sixteenBits_;
    host::PictureShape shape_;   // the picture's
    host::PictureShape scaledShape_;
    bool scaled_ = false;
    bool mapWords_ = false;
    bool targetPieces_ = false;
    std::vector<uint16_t> mapped_;
    std::vector<int32_t> columnOf_;     // per picture column: its target column
    std::vector<int32_t> columnCount_;  // per target column: the picture's columns in it
    std::vector<int32_t> rowOf_;        // per picture row: its target row
    std::vector<int32_t> rowEnd_;       // per target row: the picture's first row past it
    // The sums of target rows first_ .. first_ + held_.size() - 1, each
    // target width x channels (alpha-weighted colours, then alpha).
    int32_t first_ = 0;
    std::deque<std::vector<uint64_t>> held_;
    std::vector<std::vector<uint64_t>> spare_;
    std::vector<uint8_t> row_;  // a target row
};

}  // namespace pxr::client
