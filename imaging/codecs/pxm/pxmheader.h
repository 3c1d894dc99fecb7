// Header parsing of the portable map family, shared by the pixel decoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/stream.h"

namespace pxm {

// Byte source with its own buffer: header tokens are read a byte at a time, then the pixel data
// continue from the same place.
class ByteReader {
 public:
  explicit ByteReader(TIEStream& s) : s_(s), buf_(65536) {}
  int Get() {
    if (pos_ == len_ && !Fill()) return -1;
    return buf_[pos_++];
  }
  // Copies up to n bytes; returns how many were available.
  int64_t Read(uint8_t* dst, int64_t n);
  // Bytes left from the current position to the end of the stream.
  int64_t Remaining();

 private:
  bool Fill();
  TIEStream& s_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
};

inline bool IsAlnum(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads the next token (a run of letters and digits). Bytes that are neither are skipped first,
// "#" comments are collected (trimmed) into comments, and the one byte that ends the token is
// consumed. Returns false at the end of the stream. last: binary data may follow the token.
bool NextToken(ByteReader& in, std::string& token, std::vector<std::string>& comments, bool last);

// A header value as an integer; text that is no number (or too large) gives -1.
int64_t TokenValue(const std::string& token);

// NextToken and TokenValue in one step for the samples of plain maps (comments dropped).
bool NextValue(ByteReader& in, int64_t& value);

struct Header {
  int kind = 0;  // 1..7 from the magic "P1".."P7"; 0 unknown
  int64_t width = -1, height = -1, maxval = -1;
  int depth = 0;           // samples per pixel of P7 (1..4)
  std::string tupleType;   // P7 only, upper case
  bool valid = false;      // a P7 header whose keys and tuple type make sense
};

// Reads the magic and the header values; comments go to the list.
void ReadHeader(ByteReader& in, Header& h, std::vector<std::string>& comments);

}  // namespace pxm
