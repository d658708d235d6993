// A run's outcome as the tests look at it: its code and reason, 0 and
// empty when it succeeded.
#pragma once

#include <string>

#include "pxr/host/Failure.h"

namespace pxr::testkit {

inline int CodeOf(const Outcome& outcome) { return outcome ? outcome->code : 0; }
inline std::string ReasonOf(const Outcome& outcome) { return outcome ? outcome->reason : std::string(); }

}  // namespace pxr::testkit
