#include "app/startup.h"

#include <cstdio>

namespace app {

int telvorn_main(int, char**) {
  std::fputs("telvorn: start-up is not built yet\n", stderr);
  return 1;
}

}  // namespace app
