/*
 * Turns facts already gathered about a picture into a list of fields, then writes that list as
 * text for people or as JSON. The InfoOf functions build the fields; InfoText and InfoJson print
 * them, so both forms come from the same values. A field pairs a key and value for the data with a
 * label and words for the text, and its forms mask says which of the two shows it. Groups nest in
 * JSON, while the text prints their members as lines of the same level. Nothing here reads a file
 * or keeps state between calls.
 */
#include "Info.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "Formats.h"
#include "Text.h"

namespace pxr::client {

namespace {

// A value holding v as a T, whatever else v would convert to.
template <typename T, typename V>
InfoValue Holding(V&& v) {
    InfoValue value;
    value.held.emplace<T>(std::forward<V>(v));
    return value;
}

}  // namespace

InfoValue InfoNone() { return {}; }
InfoValue InfoInteger(int64_t value) { return Holding<int64_t>(value); }
// JSON has no way to write an infinity or a NaN, so either becomes null.
InfoValue InfoReal(double value) { return std::isfinite(value) ? Holding<double>(value) : InfoNone(); }
InfoValue InfoWord(std::string value) { return Holding<std::string>(std::move(value)); }
InfoValue InfoFlag(bool value) { return Holding<bool>(value); }
InfoValue InfoGroup(std::vector<InfoField> fields) { return Holding<std::vector<InfoField>>(std::move(fields)); }
InfoValue InfoList(std::vector<InfoValue> items) { return Holding<std::vector<InfoValue>>(std::move(items)); }

namespace {

std::string Bytes(int64_t size) { return std::to_string(size) + " bytes"; }

std::string Pixels(int64_t width, int64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// Left out of the text, where InfoText already puts the name on the first line.
InfoField File(const std::string& path) { return {"file", InfoWord(path), nullptr, {}, inData}; }

InfoField FileSize(int64_t size) { return {"fileSize", InfoInteger(size), "file size", Bytes(size)}; }

// Told in the line of a field before it.
InfoField Also(const char* key, InfoValue value) { return {key, std::move(value)}; }

// FormatWords calls this for types of 0 or more. A number that PNG does not define becomes
// "unknown", and the number itself is still printed beside it.
const char* PngColourWords(int colorType) {
    switch (colorType) {
        case 0: return "gray";
        case 2: return "RGB";
        case 3: return "palette";
        case 4: return "gray with alpha";
        case 6: return "RGB with alpha";
        default: return "unknown";
    }
}

// "PNG, RGB (colour type 2)", "PAM (P7), tuple type RGB", "PGM (P5, raw)".
std::string FormatWords(const PictureFacts& f) {
    if (f.format == "exr") {
        // A header that could not be read tells no parts.
        const size_t parts = f.exrParts.size();
        if (parts == 0) return "OpenEXR";
        // exrPart counts from 0 and the words from 1, so an exrPart of 1 in a file of three parts
        // reads "OpenEXR, 3 parts (pxr reads part 2)". Below 0 it means that no part is a flat
        // picture; with a single part there is no choice to mention.
        return "OpenEXR, " + CountOf(static_cast<int64_t>(parts), "part", "parts") +
               (f.exrPart < 0 ? ", none of them a flat picture (pxr reads none)"
                : parts > 1  ? " (pxr reads part " + std::to_string(f.exrPart + 1) + ")"
                             : std::string());
    }
    std::string words = f.format;
    // The cast matters: toupper is undefined for a negative char.
    for (char& c : words) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (f.format == "png") {
        // A negative colour type means that none is known, and the words stop at "PNG".
        if (f.colorType >= 0)
            words += std::string(", ") + PngColourWords(f.colorType) + " (colour type " + std::to_string(f.colorType) + ")";
        return words;
    }
    if (f.magic.empty()) {
        // Without a magic number the table's word is used, which may differ from plain capitals; a
        // name the table lacks keeps the capitals made above.
        const std::optional<Format> format = FormatOfName(f.format);
        return format ? RowOf(*format).word : words;
    }
    // The comparison goes by characters: "P1" to "P3" are the plain forms and "P4" to "P6" the raw
    // ones, so "P2" gives ", plain" and "P5" gives ", raw". "P7" has one form and gets neither
    // word.
    words += " (" + f.magic + (f.magic == "P7" ? "" : f.magic <= "P3" ? ", plain" : ", raw") + ")";
    if (!f.tupleType.empty()) words += ", tuple type " + Printable(f.tupleType);
    return words;
}

// "IHDR, PLTE, IDAT x12, IEND".
std::string ChunkWords(const PictureFacts& f) {
    std::string list;
    for (const auto& [type, count] : f.chunks)
        list += (list.empty() ? "" : ", ") + type + (count > 1 ? " x" + std::to_string(count) : std::string());
    return list;
}

// "(0, 0) to (639, 479)"
std::string WindowWords(const int32_t* w) {
    // w must point to four values in the order xMin, yMin, xMax, yMax. Both corners belong to the
    // window, so 640 columns starting at 0 end at 639.
    return "(" + std::to_string(w[0]) + ", " + std::to_string(w[1]) + ") to (" + std::to_string(w[2]) + ", " +
           std::to_string(w[3]) + ")";
}

InfoValue WindowValue(const int32_t* w) {
    return InfoGroup({Also("xMin", InfoInteger(w[0])), Also("yMin", InfoInteger(w[1])), Also("xMax", InfoInteger(w[2])),
                      Also("yMax", InfoInteger(w[3]))});
}

// "A half, B half, G half, R half, RY half (2 x 2)".
std::string ExrChannelWords(const ExrPartFacts& part) {
    std::string list;
    for (const ExrChannelFacts& c : part.channels) {
        list += (list.empty() ? "" : ", ") + Printable(c.name) + " " + c.type;
        // Sampling is mentioned where a channel does not have a sample for every pixel; 1 x 1 goes
        // without saying.
        if (c.xSampling != 1 || c.ySampling != 1)
            list += " (" + std::to_string(c.xSampling) + " x " + std::to_string(c.ySampling) + ")";
    }
    return list.empty() ? "none" : list;
}

// An OpenEXR file's parts: in the text three lines each, in the data a
// list of their headers' facts.
void AppendExrParts(InfoFields& fields, const PictureFacts& f) {
    // One pass serves both forms: each part's text lines go straight into fields, while its data
    // gathers here and is added as a single field after the loop.
    std::vector<InfoValue> parts;
    for (size_t i = 0; i < f.exrParts.size(); ++i) {
        const ExrPartFacts& p = f.exrParts[i];
        // A tile width of 0 marks a part stored as scanlines; the wording and the null members
        // below follow from this.
        const bool tiled = p.tileWidth > 0;
        const std::string storage =
            (tiled ? "tiles " + std::to_string(p.tileWidth) + " x " + std::to_string(p.tileHeight) + ", " + p.levels
                   : "scanlines, " + CountOf(p.rowsPerBlock, "row", "rows") + " a block") +
            ", " + CountOf(p.blocks, tiled ? "tile" : "block", tiled ? "tiles" : "blocks");
        // Finds "deep" at position 0 or not at all, so this is a test of the prefix:
        // "deepscanline" and "deeptile" both pass.
        const bool deep = p.type.rfind("deep", 0) == 0;
        // "1 of 2, "beauty", scanlines, 16 rows a block, 30 blocks, zip, increasing y (read)"
        const std::string line = std::to_string(i + 1) + " of " + std::to_string(f.exrParts.size()) + ", " +
                                 (p.name.empty() ? std::string() : JsonString(p.name) + ", ") + (deep ? "deep " : "") +
                                 storage + ", " + p.compression + ", " + p.lineOrder +
                                 (static_cast<int>(i) == f.exrPart ? " (read)" : "");
        // These three fields may have a null key because inText keeps them away from
        // AppendMembers, which makes a string of the key. The spaces in the next two labels indent
        // them under their part.
        fields.push_back({nullptr, InfoNone(), "part", line, inText});
        fields.push_back({nullptr, InfoNone(), "  channels", ExrChannelWords(p), inText});
        fields.push_back({nullptr, InfoNone(), "  windows",
                          "data " + WindowWords(p.dataWindow) + ", display " + WindowWords(p.displayWindow), inText});
        std::vector<InfoValue> channels;
        for (const ExrChannelFacts& c : p.channels)
            channels.push_back(InfoGroup({Also("name", InfoWord(c.name)), Also("type", InfoWord(c.type)),
                                          Also("xSampling", InfoInteger(c.xSampling)),
                                          Also("ySampling", InfoInteger(c.ySampling))}));
        // Each part has the same members whatever its kind. One that does not apply is null, not
        // missing: rowsPerBlock for tiles, tiles for scanlines, name for a part without one.
        parts.push_back(InfoGroup({
            Also("name", p.name.empty() ? InfoNone() : InfoWord(p.name)),
            Also("type", InfoWord(p.type)),
            Also("read", InfoFlag(static_cast<int>(i) == f.exrPart)),
            Also("compression", InfoWord(p.compression)),
            Also("lineOrder", InfoWord(p.lineOrder)),
            Also("dataWindow", WindowValue(p.dataWindow)),
            Also("displayWindow", WindowValue(p.displayWindow)),
            Also("tiled", InfoFlag(tiled)),
            Also("rowsPerBlock", tiled ? InfoNone() : InfoInteger(p.rowsPerBlock)),
            Also("tiles", tiled ? InfoGroup({Also("width", InfoInteger(p.tileWidth)),
                                             Also("height", InfoInteger(p.tileHeight)),
                                             Also("levels", InfoWord(p.levels))})
                                : InfoNone()),
            Also("blocks", InfoInteger(p.blocks)),
            Also("channels", InfoList(std::move(channels))),
        }));
    }
    // Added even when there are no parts, so the data of an OpenEXR file has the list in any case,
    // empty if need be.
    fields.push_back({"parts", InfoList(std::move(parts)), nullptr, {}, inData});
}

void AppendLines(std::string& out, const InfoFields& fields) {
    for (const InfoField& f : fields) {
        // Skipping a field also skips the group it holds, so members of a group that is kept from
        // the text cannot appear there.
        if ((f.forms & inText) == 0) continue;
        if (f.label != nullptr) {
            // The values in one column: "  file size:   1234 bytes".
            const std::string label = std::string(f.label) + ":";
            // Labels with their colon are padded to 13 characters: "file size:" has 10 and gets 3
            // spaces. A label of 13 or more still gets one, so it never runs into its value.
            out += "  " + label + std::string(label.size() < 13 ? 13 - label.size() : 1, ' ') + f.text + "\n";
        }
        // Runs whether or not the field has a label, so a group without one still shows its
        // members' lines. Lists are not entered; what the text says of them must be in the field's
        // own words.
        if (const auto* group = std::get_if<InfoFields>(&f.value.held)) AppendLines(out, *group);
    }
}

// Declared ahead because it and AppendMembers call each other for nested values.
void AppendJson(std::string& json, const InfoValue& value);

// Leaves the closing brace to the caller, which lets InfoJson add an error member to the outermost
// object.
void AppendMembers(std::string& json, const InfoFields& fields) {
    json += "{";
    // Cleared after a member is written, not after a field is seen; otherwise a text field at the
    // front would leave a stray comma.
    bool first = true;
    for (const InfoField& f : fields) {
        if ((f.forms & inData) == 0) continue;
        // Keys go out without escaping, so a key must be plain text with no quotes or backslashes,
        // and must not be null in a field meant for data.
        json += (first ? "\"" : ",\"") + std::string(f.key) + "\":";
        AppendJson(json, f.value);
        first = false;
    }
}

void AppendJson(std::string& json, const InfoValue& value) {
    std::visit(InfoVisitor{
                   [&](std::monostate) { json += "null"; },
                   [&](int64_t number) { json += std::to_string(number); },
                   [&](double number) {
                       // The shortest text that reads back as the same number.
                       char text[32];
                       // The shortest form of a double takes at most 24 characters, so the buffer
                       // cannot run out. No terminating zero is written; end marks where the text
                       // stops.
                       const auto end = std::to_chars(text, text + sizeof text, number).ptr;
                       json.append(text, end);
                   },
                   [&](const std::string& word) { json += JsonString(word); },
                   [&](bool flag) { json += flag ? "true" : "false"; },
                   [&](const InfoFields& fields) {
                       AppendMembers(json, fields);
                       json += "}";
                   },
                   [&](const std::vector<InfoValue>& items) {
                       json += "[";
                       // Commas go between items, so an empty list is written as "[]".
                       for (size_t i = 0; i < items.size(); ++i) {
                           if (i > 0) json += ",";
                           AppendJson(json, items[i]);
                       }
                       json += "]";
                   },
               },
               value.held);
}

}  // namespace

InfoFields InfoOfPixar(const std::string& path, const PixarFacts& facts) {
    const PictureInfo& p = facts.picture;
    const TileTableSummary& t = facts.table;
    // The depth of the samples as stored. It differs from convertsTo for wide samples, 12 here
    // against 16 there.
    const int bits = p.wideSamples ? 12 : 8;
    // The depth pxr convert writes by default (--depth 8 narrows).
    const int convertsTo = p.wideSamples ? 16 : 8;
    const std::string storage = p.encoded ? "packet-encoded" : "plain";
    const bool allInFile = t.entriesInFile == t.entries;
    // With no table entry inside the file there are no offsets to tell: the data then has null for
    // both, and the "tile data" line is left out of the text.
    const bool offsets = t.entriesInFile > 0;
    const auto offset = [&](uint32_t value) { return offsets ? InfoInteger(value) : InfoNone(); };
    // Lines and JSON members come out in this order. A field made by Also belongs right after the
    // one whose words already tell its value, such as height after width.
    InfoFields fields{
        File(path),
        FileSize(p.fileSize),
        {"width", InfoInteger(p.width), "picture", Pixels(p.width, p.height)},
        Also("height", InfoInteger(p.height)),
        {"tileWidth", InfoInteger(p.tileWidth), "tiles",
         std::to_string(p.tileWidth) + " x " + std::to_string(p.tileHeight) + ", " + std::to_string(p.tilesAcross) +
             " across, " + std::to_string(p.tilesDown) + " down"},
        Also("tileHeight", InfoInteger(p.tileHeight)),
        Also("tilesAcross", InfoInteger(p.tilesAcross)),
        Also("tilesDown", InfoInteger(p.tilesDown)),
        {"channels", InfoInteger(facts.channels), "channels",
         std::to_string(facts.channels) + " (" + ChannelWords(facts.channels) + ", mask " +
             std::to_string(p.channelMask) + ")"},
        Also("channelMask", InfoInteger(p.channelMask)),
        {"bits", InfoInteger(bits), "bits", std::to_string(bits)},
        // The text says it here, the data after the block size.
        {nullptr, InfoInteger(convertsTo), "converts to",
         p.wideSamples ? "16-bit samples (PNG, Netpbm; white 2048 as 65535), floats (OpenEXR), 12-bit (Pixar)" : "8-bit samples", inText},
        {"storage", InfoWord(storage), "storage", storage + " (" + std::to_string(p.storage) + ")"},
        Also("storageWord", InfoInteger(p.storage)),
        {"blockSize", InfoInteger(p.blockSize), "block size", std::to_string(p.blockSize)},
        {"convertsToBits", InfoInteger(convertsTo), nullptr, {}, inData},
        {"tileTable",
         InfoGroup({
             {"entries", InfoInteger(t.entries), "tile table",
              CountOf(t.entries, "entry", "entries") + ", " +
                  (allInFile ? std::string("all") : std::to_string(t.entriesInFile)) + " inside the file"},
             Also("entriesInsideFile", InfoInteger(t.entriesInFile)),
             Also("allEntriesInsideFile", InfoFlag(allInFile)),
             {"dataOffsetMin", offset(t.offsetMin), "tile data",
              std::to_string(t.offsetMin) + " to " + std::to_string(t.offsetMax) +
                  (t.dataOutsideFile == 0 ? std::string(", all inside the file")
                                          : ", " + std::to_string(t.dataOutsideFile) + " at or past its end"),
              offsets ? inEvery : inData},
             Also("dataOffsetMax", offset(t.offsetMax)),
             Also("dataOffsetsOutsideFile", InfoInteger(t.dataOutsideFile)),
         })},
    };
    // The line appears when there is something to report. It has no key, so it must stay inText.
    if (t.dataCutShort > 0)
        fields.push_back({nullptr, InfoInteger(t.dataCutShort), "cut short",
                          CountOf(t.dataCutShort, "tile", "tiles") + " of plain rows end past the end of the file",
                          inText});
    return fields;
}

InfoFields InfoOfRefused(const std::string& path, const StoredHeader& header) {
    InfoFields fields{File(path)};
    // A negative size means that it is not known, and the field is left out.
    if (header.fileSize >= 0) fields.push_back(FileSize(header.fileSize));
    // The words mean something only under the format's magic number.
    if (!header.complete || header.words.magic != pixarMagic) return fields;
    const PixarHeaderWords& w = header.words;
    // The numbers are shown as they were read, and none is computed from another: a refused header
    // may hold a tile width of 0, which would make a count of tiles across a division by zero.
    const std::string words = Pixels(w.width, w.height) + ", tiles " + std::to_string(w.tileWidth) + " x " +
                              std::to_string(w.tileHeight) + ", channel mask " + std::to_string(w.channelMask) +
                              ", storage " + std::to_string(w.storage) + ", block size " +
                              std::to_string(w.blockSize) + " (as stored; refused)";
    // One text line carries all the words, so the fields after the first add to the data alone.
    fields.insert(fields.end(), {
                                    {"width", InfoInteger(w.width), "header", words},
                                    Also("height", InfoInteger(w.height)),
                                    Also("tileWidth", InfoInteger(w.tileWidth)),
                                    Also("tileHeight", InfoInteger(w.tileHeight)),
                                    Also("channelMask", InfoInteger(w.channelMask)),
                                    Also("storageWord", InfoInteger(w.storage)),
                                    Also("blockSize", InfoInteger(w.blockSize)),
                                });
    return fields;
}

// The same fields as a Pixar file's where they apply (size, picture,
// channels, bits), then what the format has of its own.
InfoFields InfoOfPicture(const std::string& path, int64_t fileSize, const PictureFacts& f) {
    InfoFields fields{File(path)};
    // Facts may be partial, so each group of fields here has its own test: a size below 0, or a
    // picture size, channel count or depth of 0, means not known and leaves no field behind.
    if (fileSize >= 0) fields.push_back(FileSize(fileSize));
    fields.push_back({"format", InfoWord(f.format), "format", FormatWords(f)});
    if (f.width > 0 || f.height > 0) {
        fields.push_back({"width", InfoInteger(f.width), "picture", Pixels(f.width, f.height)});
        fields.push_back(Also("height", InfoInteger(f.height)));
    }
    if (f.channels > 0)
        fields.push_back({"channels", InfoInteger(f.channels), "channels",
                          std::to_string(f.channels) + " (" + ChannelWords(f.channels) + ")"});
    if (f.bits > 0)
        fields.push_back({"bits", InfoInteger(f.bits), "bits",
                          std::to_string(f.bits) +
                              (f.maxval > 0 ? " (maxval " + std::to_string(f.maxval) + ")" : std::string())});
    // The rest is told part by part; the fields below belong to PNG and Netpbm.
    if (f.format == "exr") {
        AppendExrParts(fields, f);
        return fields;
    }
    // Goes by the magic number and not the format's name, so a Netpbm file whose magic number is
    // not known gets none of the fields below.
    const bool netpbm = !f.magic.empty();
    if (f.format == "png" || netpbm)
        fields.push_back({"interlaced", InfoFlag(f.interlaced), "interlaced", f.interlaced ? "yes (Adam7)" : "no"});
    if (f.format == "png") {
        if (f.colorType >= 0) fields.push_back(Also("colorType", InfoInteger(f.colorType)));
        std::vector<InfoValue> chunks;
        for (const auto& [type, count] : f.chunks)
            chunks.push_back(InfoGroup({Also("type", InfoWord(type)), Also("count", InfoInteger(count))}));
        // An empty list still goes into the data, while the text omits a line that would have
        // nothing after its label.
        fields.push_back({"chunks", InfoList(std::move(chunks)), "chunks", ChunkWords(f),
                          f.chunks.empty() ? inData : inEvery});
    } else if (netpbm) {
        fields.push_back(Also("magic", InfoWord(f.magic)));
        fields.push_back(Also("maxval", InfoInteger(f.maxval)));
        // Left out when empty, unlike the null members of OpenEXR parts, so a reader of the data
        // must allow for the key being absent.
        if (!f.tupleType.empty()) fields.push_back(Also("tupleType", InfoWord(f.tupleType)));
    }
    return fields;
}

namespace {

// "3 to 4095": a channel's range as stored.
std::string RangeWords(double min, double max, bool integers) {
    // Integer samples also arrive as doubles; the cast prints them in plain digits, where the
    // shortest text of 100000 would be "1e+05". Floats take that shortest text, so 0.5 stays
    // "0.5".
    const auto text = [integers](double v) {
        if (integers) return std::to_string(static_cast<int64_t>(v));
        char out[32];
        return std::string(out, std::to_chars(out, out + sizeof out, v).ptr);
    };
    return text(min) + " to " + text(max);
}

}  // namespace

InfoField InfoOfStats(const SampleStats& survey) {
    const bool integers = survey.meaning != Samples::floats;
    // Float samples may be infinite or NaN: InfoReal makes those null in the data, while the words
    // from RangeWords still show them, as "inf" for example.
    const auto number = [integers](double v) { return integers ? InfoInteger(static_cast<int64_t>(v)) : InfoReal(v); };
    std::vector<InfoValue> min, max;
    std::string ranges;
    // min and max must have one entry per channel each, as the loop counts by min and indexes
    // both.
    for (size_t c = 0; c < survey.min.size(); ++c) {
        min.push_back(number(survey.min[c]));
        max.push_back(number(survey.max[c]));
        ranges += (c > 0 ? ", " : "") + RangeWords(survey.min[c], survey.max[c], integers);
    }
    const Clipped& clipped = survey.clipped;
    // The integer outputs, from the table: every format written but OpenEXR,
    // and Pixar's 8 bits.
    std::string outputs;
    // Built from the table so that a new integer format joins by itself. The present rows give
    // "PNG, PAM, PGM, PPM, PNM"; PBM is missing because it is not written.
    for (const FormatRow& row : Formats())
        if (row.writes && row.format != Format::exr && row.format != Format::pixar) outputs += std::string(row.word) + ", ";
    // Drops the last ", ". At least one row must have matched above, or the size would wrap below
    // zero.
    outputs.resize(outputs.size() - 2);
    outputs += " and 8-bit Pixar";
    // OpenEXR is named as a way to keep the samples in builds that can write it.
    const bool exr = RowOf(Format::exr).writes;
    std::string clipping = "none by any output";
    // For integer samples, 3 above and 1 below read "3 above white and 1 below black, by PNG, PAM,
    // PGM, PPM, PNM and 8-bit Pixar output", followed by what keeps them. For floats a 12-bit
    // Pixar file is said to keep a range, since it too has limits.
    if (clipped.aboveWhite + clipped.belowBlack > 0)
        clipping = std::to_string(clipped.aboveWhite) + " above white and " + std::to_string(clipped.belowBlack) +
                   " below black, by " + outputs + " output (" +
                   (survey.meaning == Samples::floats ? "a 12-bit Pixar file keeps -0.5 to 1.5 of white"
                    : exr                               ? "OpenEXR and 12-bit Pixar keep them"
                                                        : "12-bit Pixar keeps them") +
                   ")";
    // The count of invalid words is in the data even at 0; its line appears in the text from 1 on.
    InfoFields stats{
        {"min", InfoList(std::move(min)), "values",
         (ranges.empty() ? std::string("none") : ranges) + " (per channel, as stored)"},
        Also("max", InfoList(std::move(max))),
        {"aboveWhite", InfoInteger(static_cast<int64_t>(clipped.aboveWhite)), "clipping", clipping},
        Also("belowBlack", InfoInteger(static_cast<int64_t>(clipped.belowBlack))),
        {"invalidWords", InfoInteger(static_cast<int64_t>(clipped.invalidWords)), "invalid",
         std::to_string(clipped.invalidWords) +
             (clipped.invalidWords == 1 ? " word" : " words") +
             " above 4095, read as black by every output but a 12-bit Pixar file",
         clipped.invalidWords > 0 ? inEvery : inData},
    };
    // One field holding a group, ready to be added to a picture's list: JSON nests it under
    // "stats", and AppendLines prints the lines inside.
    return {"stats", InfoGroup(std::move(stats))};
}

std::string InfoText(const std::string& name, const InfoFields& fields) {
    std::string out = Printable(name) + "\n";
    AppendLines(out, fields);
    return out;
}

// With a failure, the fields known so far are kept and "error" becomes the last member. Its text
// starts with a comma, so fields must hold at least one field for the data; the InfoOf lists do,
// as each begins with the file.
std::string InfoJson(const InfoFields& fields, const Failure* failure) {
    std::string json;
    AppendMembers(json, fields);
    // A code of 0 means that there is none and is written as null, so a reader does not take it
    // for a real code.
    if (failure != nullptr)
        json += ",\"error\":{\"reason\":" + JsonString(failure->reason) +
                ",\"code\":" + (failure->code != 0 ? std::to_string(failure->code) : std::string("null")) + "}";
    return json + "}";
}

}  // namespace pxr::client
