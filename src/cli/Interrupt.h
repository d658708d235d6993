// Ctrl-C: the first one asks the running conversion to stop at its next
// check (the plug-in asks once per row), a second one ends the program.
#pragma once

namespace pxr::cli {

void InstallInterruptHandler();
// True once the user asked to stop.
bool CancelRequested();
// Counts one progress report of the plug-in (for the test hook below).
void NoteProgressReport();

}  // namespace pxr::cli
