// An output written under a hidden temporary name beside its final name and moved into place only
// when complete, so that no half-written file ever carries the final name.
#pragma once

#include <string>

class TOutputFile {
 public:
  // Creates the temporary (".photo.jpg.part-XXXX.jpg": the real extension stays last, since writers
  // are chosen by extension). Throws EFCreateError naming the final path when it cannot be created.
  explicit TOutputFile(std::string finalPath);
  ~TOutputFile();  // removes the temporary unless committed
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  const std::string& TempPath() const { return temp_; }
  const std::string& FinalPath() const { return final_; }
  // True when the temporary holds at least one byte.
  bool HasContent() const;
  // Moves the temporary to the final name. Without overwrite an existing file is never replaced.
  // Returns false (with the reason in *error) when the move failed; the temporary is then removed.
  bool Commit(bool overwrite, std::string* error = nullptr);
  // Removes the temporary now.
  void Discard();

 private:
  std::string final_;
  std::string temp_;
  bool done_ = false;
};
