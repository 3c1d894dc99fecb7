/*
 * Test entry point: starts GoogleTest and the image library, then runs every test.
 */
#include <gtest/gtest.h>

#include "imaging/codecs/builtin.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The library is set up after GoogleTest has taken its own flags out of argv and before any test
  // runs.
  IEInitialize();
  return RUN_ALL_TESTS();
}
