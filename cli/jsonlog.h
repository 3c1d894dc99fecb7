// imgconv's machine-readable log: one JSON object a file, one a line.
#pragma once

#include <cstdint>
#include <string>

#include "engine/status.h"

struct TJsonRecord {
  std::string Source;
  std::string Variant;  // "" leaves the key out
  std::string Output;  // "" writes null
  std::string Status;  // written, skipped, failed, cancelled, planned
  std::string Error;   // "" writes null
  int64_t SourceBytes = -1, OutputBytes = -1;  // -1 writes null
  int64_t Milliseconds = 0;
};

TJsonRecord RecordOf(const TRowReport& report);

// The record as one line of JSON, without the line break.
std::string JsonLine(const TJsonRecord& record);

// A quoted JSON string. File names are bytes, not always UTF-8: a byte that starts no valid UTF-8
// sequence is written as the lone surrogate \udcXX, which decoders that follow the
// "surrogateescape" convention turn back into the same byte.
std::string JsonString(const std::string& bytes);
