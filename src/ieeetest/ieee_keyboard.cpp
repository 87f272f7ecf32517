#include "ieeetest/ieee_keyboard.hpp"

namespace qvr::ieee {

uint16_t READ_CUR(Platform& p) { return p.keyboard.read(); }

}  // namespace qvr::ieee
