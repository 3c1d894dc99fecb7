// The data set of a DICOM file: its top-level elements and where their values lie.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/stream.h"

namespace dicom {

constexpr uint32_t Tag(uint16_t group, uint16_t element) { return uint32_t(group) << 16 | element; }
constexpr uint32_t kPixelData = Tag(0x7FE0, 0x0010);
constexpr int64_t kUndefined = -1;

struct Element {
  uint32_t tag = 0;
  char vr[3] = "UN";   // from the file (explicit VR) or the dictionary (implicit VR)
  int64_t pos = 0;     // of the value in the data set's stream
  int64_t length = 0;  // kUndefined for encapsulated pixel data
};

// One fragment of encapsulated pixel data.
struct Fragment {
  int64_t pos = 0, length = 0;
};

struct DataSet {
  std::string transferSyntax;  // without trailing padding; empty when the file names none
  bool bigEndian = false;
  bool explicitVR = true;
  // The stream the element positions refer to: the file itself, or the inflated copy of a
  // deflated data set.
  TIEStream* stream = nullptr;
  std::unique_ptr<TIEMemoryStream> inflated;
  std::vector<Element> elements;   // top level, in file order; the meta group included
  std::vector<int64_t> offsetTable;  // encapsulated pixel data: the basic offset table
  std::vector<Fragment> fragments;   // encapsulated pixel data, after the offset table

  const Element* Find(uint32_t tag) const;
  // Value bytes of an element (at most limit bytes); empty when it has none or cannot be read.
  std::vector<uint8_t> Bytes(const Element& e, int64_t limit = int64_t(1) << 20) const;
  std::string Text(uint32_t tag) const;  // string value, trailing spaces and NULs removed
  // Numbers of a binary (US, SS, UL, SL) or text (IS, DS) value; index picks one of several.
  bool Number(uint32_t tag, double& v, int index = 0) const;
  uint16_t U16(const uint8_t* p) const { return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
  uint32_t U32(const uint8_t* p) const;
};

// Reads the preamble, the file meta group and the data set. False when the stream is no DICOM
// file ("DICM" missing at offset 128) or its transfer syntax cannot be parsed.
bool ReadDataSet(TIEStream& s, DataSet& ds);

// The dictionary VR of a tag for implicit-VR data sets ("UN" when unknown).
const char* DictionaryVR(uint32_t tag);

}  // namespace dicom
