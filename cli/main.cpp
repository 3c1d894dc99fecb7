#include <cstdio>

#include "imaging/codecs/builtin.h"

int main() {
  IEInitialize();
  std::puts("imgconv: not ready yet");
  return 0;
}
