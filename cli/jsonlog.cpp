/*
 * Turns conversion reports into one-line JSON log records. RecordOf copies a row report into a
 * flat record, and JsonLine serialises it, writing null for empty optional strings and negative
 * numbers. JsonString quotes raw bytes, copying valid UTF-8 sequences unchanged and escaping
 * everything else.
 */
#include "cli/jsonlog.h"

#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
size_t Utf8Length(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 are rejected here, so two-byte sequences need no
  // overlong check later.
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
  else return 0;
  // A sequence cut off by the end of the string is invalid and is never read past.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void AddEscape(std::string& out, unsigned code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

const char* StatusText(TRowOutcome outcome) {
  switch (outcome) {
    case TRowOutcome::Written: return "written";
    case TRowOutcome::Cancelled: return "cancelled";
    default: return "failed";
  }
}

}  // namespace

std::string JsonString(const std::string& bytes) {
  std::string out = "\"";
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    const size_t n = Utf8Length(bytes, i);
    if (n == 0) {
      AddEscape(out, 0xDC00 + c);
      ++i;
      continue;
    }
    // Valid multi-byte sequences are copied raw; among single bytes only quote, backslash and
    // controls below 0x20 are escaped, so 0x7F passes unchanged.
    if (n > 1) out.append(bytes, i, n);
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20) AddEscape(out, c);
    else out += char(c);
    i += n;
  }
  return out + "\"";
}

TJsonRecord RecordOf(const TRowReport& report) {
  TJsonRecord r;
  r.Source = report.SourcePath;
  r.Variant = report.Variant;
  r.Output = report.OutputPath;
  r.Status = StatusText(report.Outcome);
  r.Error = report.Error;
  r.SourceBytes = report.SourceBytes;
  r.OutputBytes = report.OutputBytes;
  r.Milliseconds = report.Milliseconds;
  return r;
}

std::string JsonLine(const TJsonRecord& r) {
  // An empty output or error, such as a failed row with no output, writes null. Source and status
  // always go through JsonString, so they stay strings even when empty.
  auto text = [](const std::string& s) { return s.empty() ? std::string("null") : JsonString(s); };
  auto number = [](int64_t v) { return v < 0 ? std::string("null") : std::to_string(v); };
  // "variant" only in runs with several outputs of each file, so one-output logs stay as they were.
  const std::string variant = r.Variant.empty() ? "" : ",\"variant\":" + JsonString(r.Variant);
  return "{\"source\":" + JsonString(r.Source) + variant + ",\"output\":" + text(r.Output) + ",\"status\":" + JsonString(r.Status) +
         ",\"error\":" + text(r.Error) + ",\"source_bytes\":" + number(r.SourceBytes) +
         ",\"output_bytes\":" + number(r.OutputBytes) + ",\"milliseconds\":" + number(r.Milliseconds) + "}";
}
