// Progress, cancelling and clean-up between GIMP and one run of file-pxr.
#include <poll.h>

#include <cstdlib>
#include <cstring>

#include "PixarGimp.h"

namespace pxr::gimp {
namespace {

// The process serves one procedure call at a time on GIMP's thread; these
// are set once at start and around each save.
int gimpReadChannel = -1;
client::Output* pendingOutput = nullptr;

}  // namespace

void WatchGimpChannel(int argc, char** argv) {
    // GIMP starts a plug-in as: file-pxr -gimp READ-FD WRITE-FD MODE ...
    gimpReadChannel = -1;
    if (argc < 4 || std::strcmp(argv[1], "-gimp") != 0) return;
    char* end = nullptr;
    const long fd = std::strtol(argv[2], &end, 10);
    if (end != argv[2] && *end == '\0' && fd >= 0) gimpReadChannel = static_cast<int>(fd);
}

bool GimpAskedToQuit() {
    // While a procedure runs, GIMP writes to the plug-in only in answer to
    // its calls, which are read to the end before they return. Anything
    // waiting on the channel between them is GIMP closing the plug-in (the
    // user cancelled), or GIMP gone.
    if (gimpReadChannel < 0) return false;
    pollfd channel{gimpReadChannel, POLLIN, 0};
    return poll(&channel, 1, 0) > 0 && (channel.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

host::HostOptions GimpHostOptions() {
    host::HostOptions options;
    options.shouldCancel = [] { return GimpAskedToQuit(); };
    // Each update is a round trip to GIMP: a hundred steps are plenty.
    options.progress = [last = -1](int32_t done, int32_t total) mutable {
        if (total <= 0) return;
        const int step = static_cast<int>(int64_t{done} * 100 / total);
        if (step == last) return;
        last = step;
        gimp_progress_update(static_cast<gdouble>(done) / total);
    };
    return options;
}

void SetPendingOutput(client::Output* output) { pendingOutput = output; }

void DiscardPendingOutput() {
    if (pendingOutput != nullptr) pendingOutput->Discard();
    pendingOutput = nullptr;
}

Reply Refused(const Failure& failure) {
    Reply reply;
    reply.status = failure.cancelled ? GIMP_PDB_CANCEL : GIMP_PDB_EXECUTION_ERROR;
    if (!failure.cancelled) reply.message = FailureText(failure);
    return reply;
}

}  // namespace pxr::gimp
