#pragma once
// The error log viewer.
#include "platform/platform.hpp"

namespace qvr {

// Prints the log's lines under a heading (or that there is none), waits for a key,
// discards the keys typed ahead and clears the screen.
void cplog_main(Platform& p);

}  // namespace qvr
