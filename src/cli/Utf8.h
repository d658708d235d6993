// UTF-8 inside, UTF-16 at the Windows API.
#pragma once

#ifdef _WIN32
#include "pxr/WideText.h"

namespace pxr::cli {
using pxr::Narrow;
using pxr::Widen;
}  // namespace pxr::cli
#endif
