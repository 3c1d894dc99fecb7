/*
 * Holds a temporary file of fixed length that the caller reads and writes by offset. Create closes
 * any file held before, makes a uniquely named file in the folder, sets its length and throws
 * EInOutError when either step fails. Reads and writes go straight to the platform file.
 */
#include "imaging/core/filebuffer.h"

#include "imaging/core/platform/path.h"
#include "imaging/core/types.h"

TIEFileBuffer::~TIEFileBuffer() { Close(); }

void TIEFileBuffer::Create(const std::string& folder, int64_t size) {
  Close();
  std::string dir = folder.empty() ? IETempFolder() : folder;
  // Ensures a trailing delimiter so that the folder and the "IMG" prefix join into a path.
  if (!IEIsPathDelim(dir.back())) dir += kPathDelim;
  std::string name;
  if (!IECreateTempFile(dir, "IMG", file_, name)) throw EInOutError("Unable to create " + dir + "IMGXXXXXX");
  name_ = name;
  // When the length cannot be set, the file is closed before the throw, and size_ stays 0 from the
  // earlier Close.
  if (!file_.SetSize(size)) {
    file_.Close();
    throw EInOutError("Unable to create " + name_);
  }
  size_ = size;
}

void TIEFileBuffer::Close() {
  file_.Close();
  size_ = 0;
}

bool TIEFileBuffer::ReadAt(int64_t offset, void* data, int64_t count) { return file_.ReadAt(offset, data, count); }

bool TIEFileBuffer::WriteAt(int64_t offset, const void* data, int64_t count) { return file_.WriteAt(offset, data, count); }
