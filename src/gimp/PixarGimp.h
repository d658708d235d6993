// file-pxr: GIMP 2.10 opens and saves Pixar files through our host, which
// loads the Pixar plug-in at run time like any host.
#pragma once

#include <libgimp/gimp.h>

#include <memory>
#include <string>

#include "Files.h"
#include "Output.h"
#include "SampleDepth.h"
#include "pxr/host/Host.h"

namespace pxr::gimp {

// What a procedure hands back to GIMP.
struct Reply {
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    std::string message;  // with GIMP_PDB_EXECUTION_ERROR: the file, the reason and the code
    gint32 image = -1;    // a loaded image
    gint32 width = 0;     // its size
    gint32 height = 0;
};

// A failure as GIMP takes it: cancelling is no error.
Reply Refused(const Failure& failure);

// Opens a Pixar file as a new image with one layer: 8-bit for an 8-bit
// file; for a 12-bit one 32-bit float, perceptual, the float mapping of its
// words (SampleDepth.h), so that saving it again keeps every word below 4096.
Reply LoadPixar(const std::string& filename);

// Saves the drawable in the plug-in's written form (a high-precision image
// as 12-bit samples by the float mapping back), by way of a temporary
// file renamed over filename when complete. Interactive runs export the
// image first, as GIMP's other file formats do (visible layers merged,
// indexed colours converted); other runs save the drawable as it is.
Reply SavePixar(const std::string& filename, gint32 image, gint32 drawable, GimpRunMode mode);

// The build of the Pixar plug-in for a read or a save of samples of that
// kind (Plugins.h), found as every client finds it (PluginPath.h); *noDeep
// says when the deep build was wanted and is not there. A failure names
// the picture and every place looked in.
Outcome PixarPlugin(const std::string& filename, client::Samples samples, const host::PluginLibrary** plugin,
                    Outcome* noDeep = nullptr);

// GIMP's progress bar and cancel for one operation, as host options:
// gimp_progress_update as the plug-in reports rows, and abortProc answering
// "stop" once GIMP has asked file-pxr to quit.
host::HostOptions GimpHostOptions();

// Remembers the channel on which GIMP talks to file-pxr (from the command
// line GIMP starts it with), so that a request to quit is seen between rows.
void WatchGimpChannel(int argc, char** argv);
bool GimpAskedToQuit();

// The temporary output of a save in progress (or null), removed if GIMP
// ends file-pxr before the save is complete.
void SetPendingOutput(client::Output* output);
void DiscardPendingOutput();

}  // namespace pxr::gimp
