#include "cpinstal/cpinstal.hpp"

int main() {
  qvr::HostPlatform host;
  int status = qvr::cpinstal_main(host.platform());
  return host.finish(status);
}
