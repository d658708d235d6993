// Placeholder until the file library lands.
#include "frame/FileAccess.h"

extern "C" {
FileRef FastOpen(HostParamBlock*, int32_t) { return 0; }
ErrorCode FastClose(FileRef) { return noError; }
ErrorCode FastRead(FileRef, int64_t*, void*) { return -36; }
ErrorCode FastWrite(FileRef, int64_t, const void*) { return -36; }
int64_t FastGetPosition(FileRef) { return 0; }
ErrorCode FastSetPosition(FileRef, int32_t, int64_t) { return -36; }
ErrorCode FastGetFileSize(FileRef, int64_t*) { return -36; }
}
