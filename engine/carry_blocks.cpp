// Text-level edits of XMP packets and the filter of Photoshop resource blocks, for metadata
// carried to an output.
#include <algorithm>
#include <cstring>

#include "engine/carry.h"

namespace {

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One occurrence of a property named `name` (or starting with it when prefix is set), as an
// attribute or as an element. `from` and `to` span the whole of it; `valueFrom` and `valueTo` its
// text (attributes and simple elements).
struct Property {
  size_t from = 0, to = 0, valueFrom = 0, valueTo = 0;
  bool simple = false;
};

bool FindProperty(const std::string& x, const std::string& name, bool prefix, size_t start, Property& p) {
  for (size_t at = x.find(name, start); at != std::string::npos; at = x.find(name, at + 1)) {
    // Only an opening tag or an attribute: not a closing tag, not the tail of a longer name.
    const char before = at > 0 ? x[at - 1] : '\0';
    if (before != '<' && !Space(before)) continue;
    size_t end = at + name.size();
    if (prefix)
      while (end < x.size() && NameChar(x[end])) ++end;
    else if (end < x.size() && NameChar(x[end]))
      continue;
    const std::string full = x.substr(at, end - at);
    if (before == '<') {  // element
      const size_t close = x.find('>', end);
      if (close == std::string::npos) return false;
      p.from = at - 1;
      if (x[close - 1] == '/') {
        p.to = close + 1;
        p.simple = false;
        return true;
      }
      const std::string closing = "</" + full + ">";
      const size_t endTag = x.find(closing, close);
      if (endTag == std::string::npos) return false;
      p.to = endTag + closing.size();
      p.valueFrom = close + 1;
      p.valueTo = endTag;
      p.simple = x.find('<', p.valueFrom) == endTag;
      return true;
    }
    // attribute: name = "value"
    size_t eq = end;
    while (eq < x.size() && Space(x[eq])) ++eq;
    if (eq >= x.size() || x[eq] != '=') continue;
    size_t q = eq + 1;
    while (q < x.size() && Space(x[q])) ++q;
    if (q >= x.size() || (x[q] != '"' && x[q] != '\'')) continue;
    const size_t closeQuote = x.find(x[q], q + 1);
    if (closeQuote == std::string::npos) return false;
    size_t lead = at;
    while (lead > 0 && Space(x[lead - 1])) --lead;
    p.from = lead;
    p.to = closeQuote + 1;
    p.valueFrom = q + 1;
    p.valueTo = closeQuote;
    p.simple = true;
    return true;
  }
  return false;
}

void SetProperty(std::string& x, const std::string& name, const std::string& value) {
  Property p;
  for (size_t start = 0; FindProperty(x, name, false, start, p);) {
    if (p.simple) {
      x.replace(p.valueFrom, p.valueTo - p.valueFrom, value);
      start = p.valueFrom + value.size();
    } else {
      start = p.to;
    }
  }
}

void RemoveProperties(std::string& x, const std::string& name, bool prefix) {
  Property p;
  for (size_t start = 0; FindProperty(x, name, prefix, start, p);) {
    x.erase(p.from, p.to - p.from);
    start = p.from;
  }
}

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

}  // namespace

std::string XmpForOutput(const std::string& xmp, int width, int height, bool stripGps) {
  if (xmp.empty()) return xmp;
  std::string x = xmp;
  SetProperty(x, "tiff:Orientation", "1");
  SetProperty(x, "tiff:ImageWidth", std::to_string(width));
  SetProperty(x, "tiff:ImageLength", std::to_string(height));
  SetProperty(x, "exif:PixelXDimension", std::to_string(width));
  SetProperty(x, "exif:PixelYDimension", std::to_string(height));
  RemoveProperties(x, "xmp:Thumbnails", false);
  if (stripGps) RemoveProperties(x, "exif:GPS", true);
  return x;
}

std::vector<uint8_t> IptcResourceOnly(const std::vector<uint8_t>& app13) {
  static const char id[] = "Photoshop 3.0";  // with its zero
  const size_t n = app13.size(), head = sizeof id;
  if (n < head || std::memcmp(app13.data(), id, head) != 0) return {};
  std::vector<uint8_t> out(app13.begin(), app13.begin() + ptrdiff_t(head));
  const uint8_t* d = app13.data();
  size_t p = head;
  // Each resource: "8BIM", its id, a padded Pascal name, a size and the padded data.
  while (p + 12 <= n && std::memcmp(d + p, "8BIM", 4) == 0) {
    const unsigned rid = unsigned(d[p + 4] << 8 | d[p + 5]);
    const size_t nameField = (size_t(d[p + 6]) + 2) & ~size_t(1);
    const size_t sizeAt = p + 6 + nameField;
    if (sizeAt + 4 > n) break;
    const uint64_t size = BE32(d + sizeAt);
    const size_t dataAt = sizeAt + 4;
    if (size > n - dataAt) break;
    const size_t end = std::min(n, size_t(dataAt + size + (size & 1)));
    if (rid == 0x0404) out.insert(out.end(), d + p, d + end);
    p = end;
  }
  return out.size() > head ? out : std::vector<uint8_t>{};
}
