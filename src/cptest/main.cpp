#include <string>
#include <vector>

#include "cptest/cptest.hpp"

int main(int argc, char** argv) {
  qvr::HostPlatform host;
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = qvr::cptest_main(host.platform(), args);
  return host.finish(status);
}
