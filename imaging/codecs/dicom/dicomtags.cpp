// The tag dictionary of implicit-VR data sets and the data set's elements as params tags.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "imaging/codecs/dicom/dicom.h"
#include "imaging/codecs/dicom/dicomdata.h"

namespace dicom {

namespace {

// One dictionary row: a tag, compared as a whole number so that the table's ascending order can be
// searched, and the two-letter VR it gets in implicit-VR data sets.
struct DictEntry {
  uint32_t tag;
  const char* vr;
};

// The identification and image tags files commonly carry, sorted by tag.
constexpr DictEntry kDictionary[] = {
    {Tag(0x0008, 0x0005), "CS"}, {Tag(0x0008, 0x0008), "CS"}, {Tag(0x0008, 0x0012), "DA"},
    {Tag(0x0008, 0x0013), "TM"}, {Tag(0x0008, 0x0016), "UI"}, {Tag(0x0008, 0x0018), "UI"},
    {Tag(0x0008, 0x0020), "DA"}, {Tag(0x0008, 0x0021), "DA"}, {Tag(0x0008, 0x0022), "DA"},
    {Tag(0x0008, 0x0023), "DA"}, {Tag(0x0008, 0x0030), "TM"}, {Tag(0x0008, 0x0031), "TM"},
    {Tag(0x0008, 0x0032), "TM"}, {Tag(0x0008, 0x0033), "TM"}, {Tag(0x0008, 0x0050), "SH"},
    {Tag(0x0008, 0x0060), "CS"}, {Tag(0x0008, 0x0064), "CS"}, {Tag(0x0008, 0x0070), "LO"},
    {Tag(0x0008, 0x0080), "LO"}, {Tag(0x0008, 0x0090), "PN"}, {Tag(0x0008, 0x1010), "SH"},
    {Tag(0x0008, 0x1030), "LO"}, {Tag(0x0008, 0x103E), "LO"}, {Tag(0x0008, 0x1090), "LO"},
    {Tag(0x0010, 0x0010), "PN"}, {Tag(0x0010, 0x0020), "LO"}, {Tag(0x0010, 0x0030), "DA"},
    {Tag(0x0010, 0x0040), "CS"}, {Tag(0x0010, 0x1010), "AS"}, {Tag(0x0018, 0x0015), "CS"},
    {Tag(0x0018, 0x0050), "DS"}, {Tag(0x0018, 0x0060), "DS"}, {Tag(0x0018, 0x0088), "DS"},
    {Tag(0x0018, 0x1020), "LO"}, {Tag(0x0018, 0x5100), "CS"}, {Tag(0x0020, 0x000D), "UI"},
    {Tag(0x0020, 0x000E), "UI"}, {Tag(0x0020, 0x0010), "SH"}, {Tag(0x0020, 0x0011), "IS"},
    {Tag(0x0020, 0x0012), "IS"}, {Tag(0x0020, 0x0013), "IS"}, {Tag(0x0020, 0x0032), "DS"},
    {Tag(0x0020, 0x0037), "DS"}, {Tag(0x0020, 0x0052), "UI"}, {Tag(0x0020, 0x1041), "DS"},
    {Tag(0x0028, 0x0002), "US"}, {Tag(0x0028, 0x0004), "CS"}, {Tag(0x0028, 0x0006), "US"},
    {Tag(0x0028, 0x0008), "IS"}, {Tag(0x0028, 0x0010), "US"}, {Tag(0x0028, 0x0011), "US"},
    {Tag(0x0028, 0x0030), "DS"}, {Tag(0x0028, 0x0100), "US"}, {Tag(0x0028, 0x0101), "US"},
    {Tag(0x0028, 0x0102), "US"}, {Tag(0x0028, 0x0103), "US"}, {Tag(0x0028, 0x1050), "DS"},
    {Tag(0x0028, 0x1051), "DS"}, {Tag(0x0028, 0x1052), "DS"}, {Tag(0x0028, 0x1053), "DS"},
    {Tag(0x0028, 0x1054), "LO"}, {Tag(0x0028, 0x1101), "US"}, {Tag(0x0028, 0x1102), "US"},
    {Tag(0x0028, 0x1103), "US"}, {Tag(0x0028, 0x1201), "OW"}, {Tag(0x0028, 0x1202), "OW"},
    {Tag(0x0028, 0x1203), "OW"}, {Tag(0x3004, 0x000E), "DS"}, {Tag(0x7FE0, 0x0010), "OW"},
};

// VRs whose values are character strings, shown as text with their padding removed.
bool IsTextVR(const std::string& vr) {
  static const char* const kText[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                      "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};
  return std::any_of(std::begin(kText), std::end(kText), [&](const char* t) { return vr == t; });
}

// Long texts are cut: a tag list is for showing, not for carrying documents.
constexpr int64_t kMaxText = 1024;
// At most this many binary numbers are requested and shown for one element; further values are
// left out.
constexpr int kMaxNumbers = 16;

// Empty for a zero or negative length, for the pixel data, and for any VR that is neither text nor
// one of the six numeric VRs handled below.
std::string ValueText(const DataSet& ds, const Element& e) {
  const std::string vr = e.vr;
  if (e.length <= 0 || e.tag == kPixelData) return {};
  // Implicit-VR files name no VR: a value of printable characters outside the dictionary is text.
  const bool sniffed = vr == "UN" && !ds.explicitVR && e.length <= kMaxText && [&] {
    const auto b = ds.Bytes(e, kMaxText);
    return !b.empty() && std::all_of(b.begin(), b.end(), [](uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == 0; });
  }();
  if (IsTextVR(vr) || sniffed) {
    const auto b = ds.Bytes(e, kMaxText);
    size_t n = b.size();
    while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == 0)) --n;
    std::string t(b.begin(), b.begin() + long(n));
    // Control characters other than CR, LF and tab become spaces.
    for (char& c : t)
      if (uint8_t(c) < 0x20 && c != '\r' && c != '\n' && c != '\t') c = ' ';
    return t;
  }
  int size = 0;
  if (vr == "US" || vr == "SS") size = 2;
  else if (vr == "UL" || vr == "SL" || vr == "FL") size = 4;
  else if (vr == "FD") size = 8;
  if (!size) return {};
  // For example, a US element asks for at most 2 * 16 = 32 bytes.
  const auto b = ds.Bytes(e, int64_t(size) * kMaxNumbers);
  std::string t;
  // A trailing partial value is skipped: six bytes of UL give one number.
  for (size_t at = 0; at + size_t(size) <= b.size(); at += size_t(size)) {
    const uint8_t* p = &b[at];
    char buf[32];
    if (vr == "US") std::snprintf(buf, sizeof buf, "%u", ds.U16(p));
    else if (vr == "SS") std::snprintf(buf, sizeof buf, "%d", int16_t(ds.U16(p)));
    else if (vr == "UL") std::snprintf(buf, sizeof buf, "%u", ds.U32(p));
    else if (vr == "SL") std::snprintf(buf, sizeof buf, "%d", int32_t(ds.U32(p)));
    else {
      uint8_t raw[8];
      // The float's bytes are brought into little-endian order before they are copied into a float
      // or a double.
      for (int i = 0; i < size; ++i) raw[i] = ds.bigEndian ? p[size - 1 - i] : p[i];
      double v;
      if (size == 4) {
        float f;
        std::memcpy(&f, raw, 4);
        v = f;
      } else {
        std::memcpy(&v, raw, 8);
      }
      std::snprintf(buf, sizeof buf, "%g", v);
    }
    // Multiple values are joined with a backslash, the separator of DICOM multi-valued text.
    if (!t.empty()) t += '\\';
    t += buf;
  }
  return t;
}

}  // namespace

const char* DictionaryVR(uint32_t tag) {
  // Element number 0 of any group is that group's length.
  if ((tag & 0xFFFF) == 0) return "UL";  // group lengths
  const auto* end = std::end(kDictionary);
  // lower_bound depends on kDictionary staying sorted by tag; a tag that is not listed gets "UN",
  // which ValueText may still show as text after sniffing.
  const auto* it = std::lower_bound(std::begin(kDictionary), end, tag,
                                    [](const DictEntry& e, uint32_t t) { return e.tag < t; });
  return it != end && it->tag == tag ? it->vr : "UN";
}

}  // namespace dicom

void IEFillDicomTags(const dicom::DataSet& ds, TIOParamsVals& params) {
  // Cleared first so that the tags of a file read earlier into these params do not remain.
  params.DicomTags.clear();
  params.DicomTags.reserve(ds.elements.size());
  // One entry per element, in the data set's order, with its value as text, possibly empty.
  for (const dicom::Element& e : ds.elements) {
    TIEDicomTag t;
    // The group is the high 16 bits of the tag and the element number is the low 16 bits.
    t.Group = uint16_t(e.tag >> 16);
    t.Element = uint16_t(e.tag);
    t.VR = e.vr;
    t.Value = dicom::ValueText(ds, e);
    params.DicomTags.push_back(std::move(t));
  }
}
