#include <string>
#include <vector>

#include "cpvisual/cpvisual.hpp"

int main(int argc, char** argv) {
  qvr::HostPlatform host;
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = qvr::cpvisual_main(host.platform(), args);
  return host.finish(status);
}
