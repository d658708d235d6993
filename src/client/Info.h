// pxr info's fields: for each kind of file one list, in order, of what is
// told of it, that each form renders as it shows things - the text (pxr
// info, python3 -m pxr), the JSON object (pxr info --json) and the Python
// dict (pxr.info).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "PixarIo.h"
#include "SampleDepth.h"
#include "pxr/host/Failure.h"

namespace pxr::client {

// Which forms show a field: the text, and the data (the JSON object and
// the Python dict alike, by the same keys).
enum InfoForms : unsigned { inText = 1, inData = 2, inEvery = inText | inData };

struct InfoField;

// A field's value, as JSON and Python have it: null (None), a number
// (int), a number (float; null, None where not finite), a string (str;
// bytes that are not UTF-8 as the file system's text gives them), true or
// false (bool), an object (dict) of fields, or an array (list) of items,
// each an object. Made by the functions below.
struct InfoValue {
    std::variant<std::monostate, int64_t, double, std::string, bool, std::vector<InfoField>, std::vector<InfoValue>> held;
};

// For std::visit over a value: one lambda for each kind.
template <typename... Kinds>
struct InfoVisitor : Kinds... {
    using Kinds::operator()...;
};
template <typename... Kinds>
InfoVisitor(Kinds...) -> InfoVisitor<Kinds...>;

InfoValue InfoNone();
InfoValue InfoInteger(int64_t value);
InfoValue InfoReal(double value);
InfoValue InfoWord(std::string value);
InfoValue InfoFlag(bool value);
InfoValue InfoGroup(std::vector<InfoField> fields);
InfoValue InfoList(std::vector<InfoValue> items);

struct InfoField {
    InfoField(const char* key, InfoValue value, const char* label = nullptr, std::string text = {},
              unsigned forms = inEvery)
        : key(key), value(std::move(value)), label(label), text(std::move(text)), forms(forms) {}

    const char* key;    // the data's key; nullptr for a field of the text only
    InfoValue value;
    const char* label;  // the text's line ("file size: 1234 bytes"); nullptr where the field is
                        // told in the line of one before it ("picture: 10 x 20 pixels")
    std::string text;   // that line's words after the label, names printable
    unsigned forms;
};
using InfoFields = std::vector<InfoField>;

// A part of an OpenEXR file, as its header says.
struct ExrChannelFacts {
    std::string name;
    std::string type;  // "half", "float", "uint"
    int32_t xSampling = 1, ySampling = 1;
};
struct ExrPartFacts {
    std::string name;         // empty when the part has none
    std::string type;         // "scanlineimage", "tiledimage", "deepscanline", "deeptile"
    std::string compression;  // "none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"
    std::string lineOrder;    // "increasing y", "decreasing y", "random y"
    int32_t dataWindow[4]{};  // min x, min y, max x, max y
    int32_t displayWindow[4]{};
    int32_t rowsPerBlock = 0;                // scanlines: rows a block of the file holds
    int32_t tileWidth = 0, tileHeight = 0;  // tiles
    std::string levels;                      // tiles: "one level", "mipmap", "ripmap"
    int32_t blocks = 0;                      // blocks or tiles, as the header counts them
    std::vector<ExrChannelFacts> channels;
};

// What pxr info tells of a picture file other than Pixar, from its header
// (and for PNG its chunks, walked to the end).
struct PictureFacts {
    std::string format;     // the name of its row of formats: "png", "pam", "pgm", "ppm", "pbm", "exr"
    std::string magic;      // Netpbm: "P1" to "P7"
    int64_t width = 0, height = 0;
    int channels = 0;       // as pxr reads them (a PNG palette as RGB, transparency as alpha)
    int bits = 0;           // of a sample as stored
    int64_t maxval = 0;     // Netpbm
    std::string tupleType;  // PAM, when it has one
    int colorType = -1;     // PNG
    bool interlaced = false;
    std::vector<std::pair<std::string, int64_t>> chunks;  // PNG: each kind in file order, with its run's length
    std::vector<ExrPartFacts> exrParts;                  // OpenEXR: every part
    int exrPart = -1;                                    // OpenEXR: the part pxr reads (-1: none)
};

// The fields of a Pixar file whose header the plug-in took, of one it
// refused (the header's words as stored), and of a picture of another
// format (fileSize -1 when unknown); path is the file as given.
InfoFields InfoOfPixar(const std::string& path, const PixarFacts& facts);
InfoFields InfoOfRefused(const std::string& path, const StoredHeader& header);
InfoFields InfoOfPicture(const std::string& path, int64_t fileSize, const PictureFacts& facts);

// What pxr info --stats tells of the samples read: one field, "stats", of
// the least and greatest value per channel and what outputs would clip.
InfoField InfoOfStats(const SampleStats& stats);

// pxr info's lines: the name (shown printable), then a line for each
// labelled field of the text.
std::string InfoText(const std::string& name, const InfoFields& fields);
// One JSON object of the data's fields; with a failure, that too, as
// "error": {"reason", "code"}.
std::string InfoJson(const InfoFields& fields, const Failure* failure = nullptr);

}  // namespace pxr::client
