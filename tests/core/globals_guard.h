// Restores the library-wide settings a test changed.
#pragma once

#include "imaging/core/globals.h"

class GlobalsGuard {
 public:
  GlobalsGuard() : saved_(IEGlobalSettings()) {}
  ~GlobalsGuard() { IEGlobalSettings() = saved_; }
  GlobalsGuard(const GlobalsGuard&) = delete;
  GlobalsGuard& operator=(const GlobalsGuard&) = delete;

 private:
  TIEGlobalSettings saved_;
};
