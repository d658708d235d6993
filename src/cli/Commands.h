// The commands: each returns pxr's exit status, having said on stdout and
// stderr what came of it.
#pragma once

#include "CommandLine.h"

namespace pxr::cli {

int RunConvert(const Settings& settings);
int RunCheck(const Settings& settings);
int RunInfo(const Settings& settings);

}  // namespace pxr::cli
