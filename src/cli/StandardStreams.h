// The three standard streams as a program started by anyone finds them:
// possibly closed, possibly a full disk or a pipe whose reader left.
#pragma once

#include <cstdio>
#include <string>

namespace pxr::cli {

// Puts the null device on any of descriptors 0-2 that is closed (on
// Windows, any standard handle that is missing), so that no file pxr opens
// later takes its number and gets its messages. It is opened the other
// way round (standard output and error for reading, input for writing),
// so the stream stays as unusable as it was: a report written there fails
// and is said to have failed.
void OccupyClosedStandardStreams();

// Writes a report's text to standard output at once; false (the errno kept
// for FinishStandardOutput's message) when it did not all get there.
bool WriteReport(const std::string& text);
// For writers of their own: a write to stream failed with error (kept when
// stream is standard output and it is the first).
void NoteFailedWrite(std::FILE* stream, int error);

// The end of the run for standard output: flushed and closed, and a report
// that did not all get there said on stderr, naming the stream. Returns the
// exit status: status itself when all was written; else 1 (status where
// that already says a failure), or quietly 141 for a pipe that nothing
// reads any more, as filters do.
int FinishStandardOutput(int status);

}  // namespace pxr::cli
