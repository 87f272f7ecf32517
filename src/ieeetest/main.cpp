#include "ieeetest/ieee_main.hpp"

int main() {
  qvr::HostPlatform host;
  int status = qvr::ieee::ieeetest_main(host.platform());
  return host.finish(status);
}
