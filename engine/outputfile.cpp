/*
 * The constructor creates a uniquely named temporary beside the final path, and the caller writes
 * to TempPath. Commit then renames the temporary onto the final name, or Discard and the
 * destructor delete it. done_ records that one of these has happened, so the temporary is acted on
 * only once.
 */
#include "engine/outputfile.h"

#include <atomic>

#include "engine/paths.h"
#include "imaging/core/platform/file.h"
#include "imaging/core/platform/system.h"
#include "imaging/core/types.h"

namespace {

// Shared by every instance in the process, so threads creating temporaries in the same folder
// never draw the same number.
std::atomic<unsigned> g_counter{0};

}  // namespace

TOutputFile::TOutputFile(std::string finalPath) : final_(std::move(finalPath)) {
  const std::string folder = ExtractFilePath(final_);
  std::string name = ExtractFileName(final_);
  // Keep the temporary's name within the usual 255-byte limit whatever the final name's length.
  if (name.size() > 120) name = name.substr(0, 120);
  const std::string ext = ExtractFileExt(final_);
  TIEFile file;
  // The process id plus the counter keeps names apart across processes. A name that already exists
  // is retried with the next number, up to 100 times, and any other error stops the loop at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned n = g_counter.fetch_add(1);
    temp_ = folder + "." + name + ".part-" + std::to_string(IEProcessId()) + "-" + std::to_string(n) + ext;
    if (file.Open(temp_, TIEFileAccess::CreateNew)) return;
    if (file.Error().Kind != TIESysError::Exists) break;
  }
  done_ = true;
  throw EFCreateError("Cannot create file \"" + IEAbsolutePath(final_) + "\". " + file.Error().Text);
}

TOutputFile::~TOutputFile() { Discard(); }

bool TOutputFile::HasContent() const {
  TIEFileInfo info;
  return IEGetFileInfo(temp_, info) && info.IsFile && info.Size > 0;
}

bool TOutputFile::Commit(bool overwrite, std::string* error) {
  // After a commit or a discard there is no temporary left to move.
  if (done_) return false;
  TIESysError why;
  const bool moved = overwrite ? IEReplaceFile(temp_, final_, &why) : IEMoveFileNoReplace(temp_, final_, &why);
  if (!moved) {
    if (error) *error = why.Text;
    Discard();
    return false;
  }
  done_ = true;
  return true;
}

void TOutputFile::Discard() {
  if (done_) return;
  IERemoveFile(temp_);
  done_ = true;
}
