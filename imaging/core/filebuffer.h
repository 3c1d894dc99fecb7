// Temporary file behind ieFile storage: the system deletes it on close.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/core/platform/file.h"

class TIEFileBuffer {
 public:
  TIEFileBuffer() = default;
  ~TIEFileBuffer();
  TIEFileBuffer(const TIEFileBuffer&) = delete;
  TIEFileBuffer& operator=(const TIEFileBuffer&) = delete;

  // Creates a file of the given size in folder (empty: IETempFolder()), name prefix "IMG".
  // Raises EInOutError "Unable to create <name>" when the file cannot be made.
  void Create(const std::string& folder, int64_t size);
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  int64_t Size() const { return size_; }
  const std::string& Name() const { return name_; }

  bool ReadAt(int64_t offset, void* data, int64_t count);
  bool WriteAt(int64_t offset, const void* data, int64_t count);

 private:
  TIEFile file_;
  int64_t size_ = 0;
  std::string name_;
};
