// The shared state of the library under several threads: the registry, read without a lock while
// registrations come and go, and the settings copy each thread of a run keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/core/globals.h"
#include "imaging/core/registry.h"
#include "tests/core/globals_guard.h"

// Lookups race registrations and removals of a plug-in record and replacements of a codec; a
// record or codec a reader holds stays readable after it is unregistered or replaced (the
// sanitizer build reports any use of freed memory).
TEST(RegistryThreads, LookupsRaceRegistrations) {
  const int32_t code = ioUser + 11;
  const TIECodec* jpeg = FindCodec(ioJPEG);
  ASSERT_NE(jpeg, nullptr);
  const TIECodec original = *jpeg;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> seen{0};
  std::latch running(3);  // registrations start once every reader is looking
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      int64_t n = 0;
      for (bool first = true; first || !stop; first = false) {
        for (const TIEFileFormatInfo* fi : IEFileFormats()) n += int64_t(fi->FullName.size());
        if (const TIEFileFormatInfo* fi = FindFormatInfoByExtension(".kvt")) n += int64_t(fi->Extensions.size());
        if (const TIECodec* c = FindCodec(ioJPEG)) n += c->ReadBufferSize > 0;
        if (first) running.count_down();
      }
      seen += n;
    });
  running.wait();
  for (int i = 0; i < 500; ++i) {
    TIEFileFormatInfo fi;
    fi.FileType = code;
    fi.FullName = "Plug-in " + std::to_string(i);
    fi.Extensions = "KVT";
    RegisterFileFormat(fi);
    const TIEFileFormatInfo* held = FindFormatInfo(code);
    ASSERT_NE(held, nullptr);
    const TIECodec* heldCodec = FindCodec(ioJPEG);
    UnregisterFileFormat(code);
    RegisterCodec(ioJPEG, original);
    EXPECT_EQ(held->FullName, "Plug-in " + std::to_string(i));
    EXPECT_EQ(heldCodec->Read, original.Read);
    EXPECT_EQ(FindFormatInfo(code), nullptr);
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_GT(seen.load(), 0);
}

// A thread holding a scope sees the copy it was given, whatever the process-wide record becomes
// meanwhile; leaving the scope shows the record again. Threads without a scope see the record.
TEST(GlobalSettingsScope, ThreadsOfARunKeepTheirCopy) {
  GlobalsGuard guard;
  IEGlobalSettings().DefaultDpiX = 300;
  const TIEGlobalSettings frozen = IEGlobalSettings();
  std::mutex lock;
  std::condition_variable changed;
  int step = 0;
  auto waitFor = [&](int s) {
    std::unique_lock<std::mutex> l(lock);
    changed.wait(l, [&] { return step >= s; });
  };
  auto advance = [&](int s) {
    {
      std::lock_guard<std::mutex> l(lock);
      step = s;
    }
    changed.notify_all();
  };
  int inside = 0, nested = 0, afterNested = 0, outside = 0;
  std::thread worker([&] {
    {
      TIEGlobalSettingsScope run(frozen);
      advance(1);
      waitFor(2);  // the record changed meanwhile
      inside = IEGlobalSettings().DefaultDpiX;
      {
        TIEGlobalSettings other = frozen;
        other.DefaultDpiX = 96;
        TIEGlobalSettingsScope inner(other);
        nested = IEGlobalSettings().DefaultDpiX;
      }
      afterNested = IEGlobalSettings().DefaultDpiX;
    }
    outside = IEGlobalSettings().DefaultDpiX;
  });
  waitFor(1);
  IEGlobalSettings().DefaultDpiX = 72;
  advance(2);
  worker.join();
  EXPECT_EQ(inside, 300);
  EXPECT_EQ(nested, 96);
  EXPECT_EQ(afterNested, 300);
  EXPECT_EQ(outside, 72);
  EXPECT_EQ(IEGlobalSettings().DefaultDpiX, 72);
}
