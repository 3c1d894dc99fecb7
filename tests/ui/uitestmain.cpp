// Test main of the window tests: one application object for all tests, on the offscreen platform
// unless another is asked for, with settings kept in a scratch configuration folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "imaging/codecs/builtin.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  qputenv("HOME", config.path().toLocal8Bit());
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  IEInitialize();
  return RUN_ALL_TESTS();
}
