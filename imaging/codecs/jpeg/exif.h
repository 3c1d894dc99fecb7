// A small reader of the EXIF block of APP1 markers (a TIFF structure), and in-place updates of the
// few fields that must follow the image when it is written again.
//
// Every offset and count comes from the file, so every one is checked against the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/core/params.h"

// What the reader learns beyond the params' EXIF fields.
struct TIEExifLayout {
  bool BigEndian = false;
  size_t Tiff = 0;  // payload offset of the TIFF header (after "Exif\0\0")
  // Payload offsets of values that writers keep in step with the image; 0 when absent.
  size_t OrientationAt = 0;
  size_t InteropAt = 0;
  uint32_t InteropCount = 0;
  // Thumbnail of IFD1: a JPEG stream, or uncompressed 8-bit RGB rows.
  enum { None, Jpeg, Rgb } ThumbKind = None;
  size_t ThumbAt = 0, ThumbSize = 0;  // payload range
  int ThumbWidth = 0, ThumbHeight = 0;  // Rgb only
};

// True when the APP1 payload starts with the EXIF identifier.
bool IEIsExifPayload(const uint8_t* p, size_t n);

// Parses an APP1 payload ("Exif\0\0" and a TIFF structure) into the EXIF fields. Returns false when
// the identifier or the TIFF header is wrong; damaged directories are read as far as they go.
bool IEParseExif(const uint8_t* p, size_t n, TIEExifData& exif, TIEExifLayout* layout = nullptr);

// A copy of the payload whose orientation (1..8; others leave it) and interoperability index
// (empty: blanked) match the given values. Fields the block does not hold are not added.
std::vector<uint8_t> IEUpdateExif(const std::vector<uint8_t>& payload, int orientation,
                                  const std::string& interopIndex);

// ---- EXIF blocks of the other containers (PNG eXIf, WebP EXIF, HEIF and JPEG XL Exif items hold
// the bare TIFF structure; the params keep the APP1 payload form)

// The APP1 payload of a bare TIFF structure; data that already starts with "Exif\0\0" is kept as it is.
std::vector<uint8_t> IEExifPayloadFromTiff(const uint8_t* data, size_t size);
// Parses a payload into params.Exif and takes its orientation (1 when it has none). False, and
// the params untouched, when it is no EXIF block.
bool IETakeExifPayload(TIOParamsVals& params, std::vector<uint8_t> payload);
// Sets the params' DPI from the EXIF resolution when it has a usable one, else to the default.
void IESetDpiFromExif(TIOParamsVals& params);
// The bare TIFF structure a writer stores: the params' EXIF with its orientation and
// interoperability index brought up to date (as the JPEG writer does); empty when there is none.
std::vector<uint8_t> IEExifTiffForWriting(const TIOParamsVals& params);
// The APP13 payload (a Photoshop resource block) holding one IPTC record, the form the params keep
// IPTC in (PSD and TIFF store the record bare).
std::vector<uint8_t> IEApp13FromIptc(const uint8_t* iptc, size_t size);

// ---- EXIF for a file written from another

// A copy of the payload made true for the written pixels: orientation 1, the pixel sizes of the
// EXIF directory (and of the main one, when present) set to width x height, the thumbnail
// directory unlinked and its bytes gone (it showed the old pixels), and with stripGps the location
// directory unlinked and its bytes gone. The rest keeps its place, so maker notes with offsets stay
// valid. Empty for a block that is no EXIF or whose main directory is damaged.
std::vector<uint8_t> IEExifForOutput(const std::vector<uint8_t>& payload, int width, int height, bool stripGps);
// True when the block links a location (GPS) directory.
bool IEExifHasGps(const std::vector<uint8_t>& payload);
