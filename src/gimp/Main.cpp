// file-pxr's procedures: how GIMP finds them (query) and runs them (run).
#include <gegl.h>
#include <libgimp/gimp.h>

#include <cstring>
#include <string>

#include "PixarGimp.h"

namespace {

// Query registers under these names and Run compares the called name with them, so both sides must
// keep using the same constants.
constexpr const char* kLoadProcedure = "file-pxr-load";
constexpr const char* kThumbnailProcedure = "file-pxr-load-thumb";
constexpr const char* kSaveProcedure = "file-pxr-save";

// The magic number 59520 at offset 0, little-endian: the bytes 80 E8 00 00,
// which GIMP compares as one big-endian word.
constexpr const char* kMagic = "0,long,0x80e80000";

// The type the desktop knows Pixar files by (its shared MIME entry).
constexpr const char* kMimeType = "image/x-pixar";

constexpr const char* kAuthor = "The pxr contributors";
constexpr const char* kYear = "2026";

// Each procedure is installed before the handler calls that refer to it by name. The argument
// tables fix the positions from which Run later reads its values, so a table and its branch in Run
// must change together.
void Query() {
    // Run takes the filename from index 1; run-mode and raw-filename are declared but not read for
    // a load.
    static const GimpParamDef loadArguments[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_STRING, const_cast<gchar*>("filename"), const_cast<gchar*>("The name of the file to load")},
        {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"), const_cast<gchar*>("The name entered")},
    };
    // The status is not declared here: GIMP expects it in front of the declared results, so the
    // image travels in values[1].
    static const GimpParamDef loadResults[] = {
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("The loaded image")},
    };
    // There is no run mode in this list, so the filename is at index 0 here, not 1 as for a load.
    static const GimpParamDef thumbnailArguments[] = {
        {GIMP_PDB_STRING, const_cast<gchar*>("filename"), const_cast<gchar*>("The name of the file to load")},
        {GIMP_PDB_INT32, const_cast<gchar*>("thumb-size"), const_cast<gchar*>("The preferred thumbnail size")},
    };
    // The order matches values[1] to values[3] in Run.
    static const GimpParamDef thumbnailResults[] = {
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("The picture, for GIMP to scale")},
        {GIMP_PDB_INT32, const_cast<gchar*>("image-width"), const_cast<gchar*>("Width of the full-sized image")},
        {GIMP_PDB_INT32, const_cast<gchar*>("image-height"), const_cast<gchar*>("Height of the full-sized image")},
    };
    // Run reads indexes 0 to 3 by position; raw-filename is counted in its check for five
    // arguments but not read.
    static const GimpParamDef saveArguments[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"), const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Drawable to save")},
        {GIMP_PDB_STRING, const_cast<gchar*>("filename"), const_cast<gchar*>("The name of the file to save the image in")},
        {GIMP_PDB_STRING, const_cast<gchar*>("raw-filename"), const_cast<gchar*>("The name entered")},
    };

    gimp_install_procedure(kLoadProcedure, "Loads Pixar raster files",
                           "Opens Pixar files (8 or 12 bits a sample, plain or packet-encoded, any tiling, one to four "
                           "channels) as one layer: gray, gray with alpha, RGB or RGBA. 8-bit files open as 8-bit "
                           "images; 12-bit files open at 32-bit float precision, every 12-bit value kept (headroom "
                           "above white and values below black too), so that saving them again gives the same "
                           "samples. Without the deep Pixar plug-in beside file-pxr, 12-bit files open narrowed to "
                           "8 bits.",
                           kAuthor, kAuthor, kYear, "Pixar image", nullptr, GIMP_PLUGIN, G_N_ELEMENTS(loadArguments),
                           G_N_ELEMENTS(loadResults), loadArguments, loadResults);
    gimp_register_file_handler_mime(kLoadProcedure, kMimeType);
    gimp_register_magic_load_handler(kLoadProcedure, "pxr", "", kMagic);

    // The null menu label and image types keep this procedure out of the menus; it is reached
    // through the registration below.
    gimp_install_procedure(kThumbnailProcedure, "Loads a Pixar file for its thumbnail",
                           "Opens the picture as file-pxr-load does, for GIMP to scale to a thumbnail.", kAuthor,
                           kAuthor, kYear, nullptr, nullptr, GIMP_PLUGIN, G_N_ELEMENTS(thumbnailArguments),
                           G_N_ELEMENTS(thumbnailResults), thumbnailArguments, thumbnailResults);
    // Ties the thumbnail procedure to the load procedure, so both must be installed by now.
    gimp_register_thumbnail_loader(kLoadProcedure, kThumbnailProcedure);

    // INDEXED* is accepted because an interactive run converts such an image during export; in
    // other modes SavePixar finds no channel count for it and refuses. A save returns nothing
    // beyond the status, hence 0 and nullptr for the results.
    gimp_install_procedure(kSaveProcedure, "Saves Pixar raster files",
                           "Saves gray, gray with alpha, RGB and RGBA drawables as Pixar files of one tile with plain "
                           "samples: 8-bit images as 8-bit files, images of higher precision (16-bit, 32-bit, "
                           "float) as 12-bit files, through the deep Pixar plug-in. The file is written aside and "
                           "put in place when complete. Exporting merges the visible layers and converts indexed "
                           "images to RGB; a non-interactive save of an indexed image is refused.",
                           kAuthor, kAuthor, kYear, "Pixar image", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN,
                           G_N_ELEMENTS(saveArguments), 0, saveArguments, nullptr);
    gimp_register_file_handler_mime(kSaveProcedure, kMimeType);
    gimp_register_save_handler(kSaveProcedure, "pxr", "");
}

// Picks the branch by name and by a minimum argument count, tested before any argument is indexed.
// Every path then reports through values, with the status first.
void Run(const gchar* name, gint argumentCount, const GimpParam* arguments, gint* resultCount, GimpParam** results) {
    // GIMP reads the results after Run returns; the message must outlive it.
    static GimpParam values[4];
    static std::string message;

    // Loading and saving work on GEGL buffers and babl formats, so GEGL must be up before either
    // is called.
    gegl_init(nullptr, nullptr);
    // A fresh Reply already says success, so a branch that does no work must set the status
    // itself, as the last one does.
    pxr::gimp::Reply reply;
    int extra = 0;  // results beyond the status
    if (std::strcmp(name, kLoadProcedure) == 0 && argumentCount >= 3) {
        reply = pxr::gimp::LoadPixar(arguments[1].data.d_string);
        values[1].type = GIMP_PDB_IMAGE;
        // After a failure this may hold no valid image, but the count below then leaves it out or
        // the message replaces it.
        values[1].data.d_image = reply.image;
        extra = 1;
    } else if (std::strcmp(name, kThumbnailProcedure) == 0 && argumentCount >= 2) {
        reply = pxr::gimp::LoadPixar(arguments[0].data.d_string);
        values[1].type = GIMP_PDB_IMAGE;
        values[1].data.d_image = reply.image;
        values[2].type = GIMP_PDB_INT32;
        values[2].data.d_int32 = reply.width;
        values[3].type = GIMP_PDB_INT32;
        values[3].data.d_int32 = reply.height;
        extra = 3;
    } else if (std::strcmp(name, kSaveProcedure) == 0 && argumentCount >= 5) {
        // The arguments are reordered here: GIMP sends mode, image, drawable, filename, while
        // SavePixar takes filename, image, drawable, mode.
        reply = pxr::gimp::SavePixar(arguments[3].data.d_string, arguments[1].data.d_image,
                                     arguments[2].data.d_drawable, static_cast<GimpRunMode>(arguments[0].data.d_int32));
    } else {
        reply.status = GIMP_PDB_CALLING_ERROR;
    }

    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = reply.status;
    *results = values;
    *resultCount = 1;
    // On success the count is 1 + extra: 2 for a load, 4 for a thumbnail, 1 for a save. A
    // cancelled run returns the status alone, since Refused gives it no message.
    if (reply.status == GIMP_PDB_SUCCESS) {
        *resultCount += extra;
    } else if (reply.status == GIMP_PDB_EXECUTION_ERROR && !reply.message.empty()) {
        // Moved into the static string before its pointer is taken; reply is destroyed when Run
        // returns, and a pointer into it would dangle.
        message = std::move(reply.message);
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = message.data();
        *resultCount = 2;
    }
}

// GIMP closing file-pxr mid-save (the user cancelled, or GIMP quits) leaves
// no temporary file behind.
void Quit() { pxr::gimp::DiscardPendingOutput(); }

// Filled by position: init, quit, query, run. There is no init step.
const GimpPlugInInfo kPlugIn = {nullptr, Quit, Query, Run};

}  // namespace

int main(int argc, char** argv) {
    // Must come before gimp_main, which runs the procedures: GimpAskedToQuit answers false until
    // the read channel is known, so a cancel would go unseen between rows.
    pxr::gimp::WatchGimpChannel(argc, argv);
    return gimp_main(&kPlugIn, argc, argv);
}
