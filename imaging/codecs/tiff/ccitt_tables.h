// Code tables of the fax codings, shared by the fax encoders and decoders.
#pragma once

#include <cstdint>

namespace ccitt {

struct TCode {
  uint8_t Length;  // bits
  uint16_t Bits;   // right-aligned
  uint16_t Run;    // run length, or the mode for mode codes
};

// Terminating codes for runs 0..63, indexed by the run.
extern const TCode kWhiteTerm[64];
extern const TCode kBlackTerm[64];
// Make-up codes for 64..1728, indexed by run / 64 - 1.
extern const TCode kWhiteMakeup[27];
extern const TCode kBlackMakeup[27];
// Make-up codes for 1792..2560 shared by both colours, indexed by (run - 1792) / 64.
extern const TCode kExtMakeup[13];

constexpr TCode kEol = {12, 0x001, 0};

// Two-dimensional modes.
enum TMode : uint16_t { mPass, mHoriz, mV0, mVR1, mVR2, mVR3, mVL1, mVL2, mVL3, mUncompressed };
extern const TCode kModes[10];  // indexed by TMode; the uncompressed-mode entry is the 2-D extension code
// Entrance to uncompressed mode from one-dimensional coding.
constexpr TCode kUncompressed1D = {12, 0x00F, 0};

// Decoding tables: one entry per 13-bit prefix (run codes) or 12-bit prefix (mode codes).
enum TKind : uint8_t { kInvalid, kFill, kEolCode, kTerm, kMakeup, kMode, kUncomp };
struct TEntry {
  TKind Kind;
  uint8_t Length;
  uint16_t Value;  // run length or mode
};
constexpr int kRunBits = 13;
constexpr int kModeBits = 12;
const TEntry* WhiteRunTable();  // 8192 entries
const TEntry* BlackRunTable();
const TEntry* ModeTable();      // 4096 entries

}  // namespace ccitt
