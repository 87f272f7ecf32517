#pragma once
// KEYBOARD: the key read with scan code.
#include <cstdint>

#include "platform/platform.hpp"

namespace qvr::ieee {

// Waits for one keystroke; the scan code in the high byte, the character code in the low.
uint16_t READ_CUR(Platform& p);

}  // namespace qvr::ieee
