#include "cplog/cplog.hpp"

int main() {
  qvr::HostPlatform host;
  qvr::cplog_main(host.platform());
  return host.finish(0);
}
