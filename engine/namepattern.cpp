/*
 * Parses a name pattern once into a list of parts, literal text and tokens, which Expand then
 * walks for each source to build its name. The constructor also records whether any part needs the
 * picture's size or date taken, so callers read headers only when that is needed. Brace escapes
 * are folded into literal text during parsing, and a malformed pattern is rejected with its column
 * counted from 1. Free helpers beside it parse EXIF date stamps, replace substrings, change ASCII
 * case and strip a relative path of parts that could climb out of its folder.
 */
#include "engine/namepattern.h"

#include <cctype>
#include <stdexcept>

namespace {

constexpr const char* kDefaultDateFormat = "%Y-%m-%d";

std::string FormatDate(const std::string& format, const std::tm& t) {
  // An empty format cannot come from a parsed pattern, because the constructor refuses "{date:}";
  // the check only keeps strftime from being called for nothing.
  if (format.empty()) return "";
  // strftime gives 0 both for an empty result and for a buffer too small; a pattern's format
  // never needs more than a few hundred bytes.
  char buf[512];
  // n is 0 when the result would not fit, so an over-long expansion gives an empty string rather
  // than a truncated one.
  const size_t n = std::strftime(buf, sizeof buf, format.c_str(), &t);
  return std::string(buf, n);
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

TNamePattern::TNamePattern(const std::string& text) {
  // Every parse error throws, quoting the whole pattern and the column of the offending brace or
  // character.
  auto fail = [&](const std::string& why, size_t at) {
    throw std::invalid_argument("name pattern \"" + text + "\": " + why + " at column " + std::to_string(at + 1));
  };
  // Gathers plain characters and escaped braces until a token ends them; flush turns them into one
  // Text part instead of one part per character.
  std::string literal;
  auto flush = [&] {
    if (literal.empty()) return;
    parts_.push_back({Kind::Text, literal, 1, 1});
    literal.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A lone '}' is an error, while '}}' adds one brace and skips the second.
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        literal += '}';
        ++i;
        continue;
      }
      fail("a \"}\" without \"{\" (write \"}}\" for a brace)", i);
    }
    if (c != '{') {
      // Bytes below 0x20, such as tabs and line breaks, are refused in literal text.
      if (static_cast<unsigned char>(c) < 0x20) fail("a control character", i);
      literal += c;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      literal += '{';
      ++i;
      continue;
    }
    // The token runs to the next '}', so "{a{b}" reads the token "a{b" and fails as unknown.
    const size_t close = text.find('}', i);
    if (close == std::string::npos) fail("a \"{\" without \"}\" (write \"{{\" for a brace)", i);
    const std::string token = text.substr(i + 1, close - i - 1);
    const size_t colon = token.find(':');
    // With no colon, substr(0, npos) takes the whole token as the key.
    const std::string key = token.substr(0, colon);
    const bool hasArg = colon != std::string::npos;
    const std::string arg = hasArg ? token.substr(colon + 1) : "";
    Part part;
    if (key == "name" || key == "ext" || key == "folder" || key == "w" || key == "h") {
      if (hasArg) fail("{" + key + "} takes no \":\"", i);
      part.kind = key == "name" ? Kind::Name : key == "ext" ? Kind::Ext : key == "folder" ? Kind::Folder
                  : key == "w"  ? Kind::Width
                                : Kind::Height;
    } else if (key == "n") {
      part.kind = Kind::Counter;
      if (hasArg) {
        // At most 18 digits, so stoll always fits in int64_t. The argument sets both the first
        // value and the minimum width: "0001" gives start 1 and width 4, while "5" gives start 5
        // and width 1.
        if (!AllDigits(arg) || arg.size() > 18) fail("{n:...} takes digits, as {n:0001} or {n:5}", i);
        part.start = std::stoll(arg);
        part.width = int(arg.size());
      }
    } else if (key == "date" || key == "today") {
      part.kind = key == "date" ? Kind::Taken : Kind::Today;
      part.text = hasArg ? arg : kDefaultDateFormat;
      // Only an explicit empty format such as "{date:}" reaches this; a token without a colon uses
      // the default format.
      if (part.text.empty()) fail("{" + key + ":} needs a format, as {" + key + ":%Y-%m-%d}", i);
    } else {
      fail("unknown token {" + token + "} (known: {name} {ext} {n} {folder} {w} {h} {date} {today})", i);
    }
    // The pending literal goes in before the token, so parts keep the pattern's order.
    flush();
    usesSize_ = usesSize_ || part.kind == Kind::Width || part.kind == Kind::Height;
    usesTaken_ = usesTaken_ || part.kind == Kind::Taken;
    parts_.push_back(std::move(part));
    // The loop's ++i then steps past the closing brace.
    i = close;
  }
  flush();
}

std::string TNamePattern::Expand(const TNameValues& v) const {
  std::string out;
  for (const Part& p : parts_) {
    switch (p.kind) {
      case Kind::Text: out += p.text; break;
      case Kind::Name: out += v.Name; break;
      case Kind::Ext: out += v.Ext; break;
      case Kind::Folder: out += v.Folder; break;
      case Kind::Width: out += std::to_string(v.Width); break;
      case Kind::Height: out += std::to_string(v.Height); break;
      case Kind::Counter: {
        // The counter is start plus the row's position: with {n:0001}, position 12 gives 13,
        // padded to "0013". A value with more digits than the width is written in full.
        const std::string digits = std::to_string(p.start + v.Position);
        if (int(digits.size()) < p.width) out.append(size_t(p.width) - digits.size(), '0');
        out += digits;
        break;
      }
      // Without a date taken, the fixed word "undated" takes the date's place.
      case Kind::Taken: out += v.HasTaken ? FormatDate(p.text, v.Taken) : "undated"; break;
      case Kind::Today: out += FormatDate(p.text, v.Today); break;
    }
  }
  return out;
}

bool ParseExifDateTime(const std::string& text, std::tm& out) {
  // "YYYY:MM:DD HH:MM:SS"; some writers use "-" in the date part.
  if (text.size() < 19) return false;
  // Reads len decimal digits at a fixed offset; any other byte fails.
  auto num = [&](size_t at, size_t len, int& v) {
    v = 0;
    for (size_t k = at; k < at + len; ++k) {
      if (text[k] < '0' || text[k] > '9') return false;
      v = v * 10 + (text[k] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, s;
  // The separator positions 4, 7, 10, 13 and 16 are never read, so ':' and '-' both pass there.
  if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, s))
    return false;
  // Seconds up to 60 allow a leap second; the day is checked only against 31, not against its
  // month.
  if (y < 1800 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  out = std::tm{};
  out.tm_year = y - 1900;
  out.tm_mon = mo - 1;
  out.tm_mday = d;
  out.tm_hour = h;
  out.tm_min = mi;
  out.tm_sec = s;
  // A value of -1 lets mktime work out daylight saving itself.
  out.tm_isdst = -1;
  // Day of the week and of the year, for %a, %A, %j and friends; normalises nothing else.
  std::tm probe = out;
  if (std::mktime(&probe) != std::time_t(-1)) {
    out.tm_wday = probe.tm_wday;
    out.tm_yday = probe.tm_yday;
  }
  return true;
}

std::string ReplaceAll(const std::string& text, const std::string& find, const std::string& replace) {
  if (find.empty()) return text;
  std::string out;
  size_t from = 0;
  // Searching resumes after the replaced text, so "aaa" with find "aa" and replace "b" gives "ba".
  for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, from)) {
    out.append(text, from, at - from);
    out += replace;
    from = at + find.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string ChangeCase(std::string text, bool lower) {
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are left untouched, so multi-byte UTF-8 characters pass unchanged; the
    // cast to unsigned char keeps tolower and toupper within their defined input range.
    if (u < 0x80) c = char(lower ? std::tolower(u) : std::toupper(u));
  }
  return text;
}

std::string SafeRelativePath(const std::string& path, bool isFolder) {
  std::string out, part;
  bool lastKept = false;
  // take closes one part. The part is appended only when it is not empty, "." or "..", and
  // lastKept records whether the latest part survived.
  auto take = [&] {
    lastKept = !part.empty() && part != "." && part != "..";
    if (lastKept) out += (out.empty() ? "" : "/") + part;
    part.clear();
  };
  // Only '/' separates parts.
  for (char c : path) {
    if (c == '/') take();
    else part += c;
  }
  take();
  if (isFolder) return out.empty() ? out : out + "/";
  // A file whose last part was dropped gives "": "a/../b/" keeps "a/b", but its trailing empty
  // part leaves lastKept false; as a folder the same input gives "a/b/".
  return lastKept ? out : std::string();
}
