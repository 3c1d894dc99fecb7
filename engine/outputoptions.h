// Output choices beyond the type and its encoder setting: how outputs are named, which date they
// carry and how large they may be. Every field at its default leaves names, dates and bytes as
// they were before these choices existed.
#pragma once

#include <cstdint>
#include <string>

class TIniDocument;

enum class TNameCase : int32_t { AsIs = 0, Lower = 1, Upper = 2 };
enum class TFileDate : int32_t { Written = 0, SourceModified = 1, DateTaken = 2 };

struct TOutputOptions {
  // The output name without extension, with tokens ({name}, {n:0001}, {date:%Y-%m-%d} ...; see
  // namepattern.h); "/" makes sub-folders. "": the source's name.
  std::string NamePattern;
  // Plain text replaced in the source's name (every occurrence) before it goes into the name.
  std::string NameFind, NameReplace;
  // Letter case of the whole name the pattern gives (ASCII letters).
  TNameCase NameCase = TNameCase::AsIs;
  // A sub-folder of the output folder (or of the source's folder) for these outputs.
  std::string Subfolder;
  // The modification time an output gets.
  TFileDate FileDate = TFileDate::Written;
  // Largest output in bytes for the lossy types (JPEG, WebP, JPEG XL, AVIF), reached by choosing
  // the quality; 0: no limit.
  int64_t MaxSize = 0;

  // True when a name differs from the plain "source name + extension" rule.
  bool RenamesOutputs() const {
    return !NamePattern.empty() || !NameFind.empty() || NameCase != TNameCase::AsIs || !Subfolder.empty();
  }
};

// The keys in a section (the settings' "System", a preset's "Output"): NamePattern, NameFind,
// NameReplace, NameCase, OutputSubfolder, OutputFileDate, MaxOutputSize. Reading leaves a field
// whose key is missing or out of range as it is.
void ReadOutputOptions(const TIniDocument& ini, const std::string& section, TOutputOptions& o);
void WriteOutputOptions(const TOutputOptions& o, TIniDocument& ini, const std::string& section);

// "500k", "2M", "1.5MB", "300000" (k and M are 1024 and 1024 x 1024 bytes) to bytes. Throws
// std::invalid_argument saying what is wrong; "0" is no limit.
int64_t ParseByteSize(const std::string& text);
// 512000 -> "500 KB", 2097152 -> "2 MB", 1500 -> "1.5 KB", 900 -> "900 bytes".
std::string ByteSizeText(int64_t bytes);
