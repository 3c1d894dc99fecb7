// Every reader registered at start-up must have a fuzz target, and every declared target a
// registered reader: a codec folder that reads a new format without declaring it is caught here.
#include <cstdio>
#include <set>

#include "fuzz_readers.h"
#include "imaging/codecs/builtin.h"

int main() {
  IEInitialize();
  std::set<int32_t> declared;
  int faults = 0;
  for (const TIEFuzzReader& r : kIEFuzzReaders) {
    declared.insert(r.FileType);
    const TIECodec* c = FindCodec(r.FileType);
    if (!c || !c->Read) {
      std::fprintf(stderr, "fuzz target %s: no registered reader for code %d\n", r.Name, r.FileType);
      ++faults;
    }
  }
  for (int32_t code = 1; code < ioUser; ++code) {
    const TIECodec* c = FindCodec(code);
    if (c && c->Read && !declared.count(code)) {
      std::fprintf(stderr, "reader of code %d has no fuzz target: add it to its codec's READERS\n", code);
      ++faults;
    }
  }
  std::printf("%zu readers, %d faults\n", declared.size(), faults);
  return faults == 0 ? 0 : 1;
}
