// The run-length and mode codes of the fax codings, and the decoding tables built from them.
#include "imaging/codecs/tiff/ccitt_tables.h"

#include <cstddef>

namespace ccitt {

// Each entry is {length, right-aligned bits, run}; e.g. white run 2 is the 4-bit code 0111.
const TCode kWhiteTerm[64] = {
    {8, 0x035, 0}, {6, 0x007, 1}, {4, 0x007, 2}, {4, 0x008, 3}, {4, 0x00B, 4}, {4, 0x00C, 5},
    {4, 0x00E, 6}, {4, 0x00F, 7}, {5, 0x013, 8}, {5, 0x014, 9}, {5, 0x007, 10}, {5, 0x008, 11},
    {6, 0x008, 12}, {6, 0x003, 13}, {6, 0x034, 14}, {6, 0x035, 15}, {6, 0x02A, 16}, {6, 0x02B, 17},
    {7, 0x027, 18}, {7, 0x00C, 19}, {7, 0x008, 20}, {7, 0x017, 21}, {7, 0x003, 22}, {7, 0x004, 23},
    {7, 0x028, 24}, {7, 0x02B, 25}, {7, 0x013, 26}, {7, 0x024, 27}, {7, 0x018, 28}, {8, 0x002, 29},
    {8, 0x003, 30}, {8, 0x01A, 31}, {8, 0x01B, 32}, {8, 0x012, 33}, {8, 0x013, 34}, {8, 0x014, 35},
    {8, 0x015, 36}, {8, 0x016, 37}, {8, 0x017, 38}, {8, 0x028, 39}, {8, 0x029, 40}, {8, 0x02A, 41},
    {8, 0x02B, 42}, {8, 0x02C, 43}, {8, 0x02D, 44}, {8, 0x004, 45}, {8, 0x005, 46}, {8, 0x00A, 47},
    {8, 0x00B, 48}, {8, 0x052, 49}, {8, 0x053, 50}, {8, 0x054, 51}, {8, 0x055, 52}, {8, 0x024, 53},
    {8, 0x025, 54}, {8, 0x058, 55}, {8, 0x059, 56}, {8, 0x05A, 57}, {8, 0x05B, 58}, {8, 0x04A, 59},
    {8, 0x04B, 60}, {8, 0x032, 61}, {8, 0x033, 62}, {8, 0x034, 63},
};

// Black codes run longer; run 0 takes 10 bits.
const TCode kBlackTerm[64] = {
    {10, 0x037, 0}, {3, 0x002, 1}, {2, 0x003, 2}, {2, 0x002, 3}, {3, 0x003, 4}, {4, 0x003, 5},
    {4, 0x002, 6}, {5, 0x003, 7}, {6, 0x005, 8}, {6, 0x004, 9}, {7, 0x004, 10}, {7, 0x005, 11},
    {7, 0x007, 12}, {8, 0x004, 13}, {8, 0x007, 14}, {9, 0x018, 15}, {10, 0x017, 16}, {10, 0x018, 17},
    {10, 0x008, 18}, {11, 0x067, 19}, {11, 0x068, 20}, {11, 0x06C, 21}, {11, 0x037, 22}, {11, 0x028, 23},
    {11, 0x017, 24}, {11, 0x018, 25}, {12, 0x0CA, 26}, {12, 0x0CB, 27}, {12, 0x0CC, 28}, {12, 0x0CD, 29},
    {12, 0x068, 30}, {12, 0x069, 31}, {12, 0x06A, 32}, {12, 0x06B, 33}, {12, 0x0D2, 34}, {12, 0x0D3, 35},
    {12, 0x0D4, 36}, {12, 0x0D5, 37}, {12, 0x0D6, 38}, {12, 0x0D7, 39}, {12, 0x06C, 40}, {12, 0x06D, 41},
    {12, 0x0DA, 42}, {12, 0x0DB, 43}, {12, 0x054, 44}, {12, 0x055, 45}, {12, 0x056, 46}, {12, 0x057, 47},
    {12, 0x064, 48}, {12, 0x065, 49}, {12, 0x052, 50}, {12, 0x053, 51}, {12, 0x024, 52}, {12, 0x037, 53},
    {12, 0x038, 54}, {12, 0x027, 55}, {12, 0x028, 56}, {12, 0x058, 57}, {12, 0x059, 58}, {12, 0x02B, 59},
    {12, 0x02C, 60}, {12, 0x05A, 61}, {12, 0x066, 62}, {12, 0x067, 63},
};

// Index run / 64 - 1, so 64 is at 0 and 1728 at 26.
const TCode kWhiteMakeup[27] = {
    {5, 0x01B, 64}, {5, 0x012, 128}, {6, 0x017, 192}, {7, 0x037, 256}, {8, 0x036, 320}, {8, 0x037, 384},
    {8, 0x064, 448}, {8, 0x065, 512}, {8, 0x068, 576}, {8, 0x067, 640}, {9, 0x0CC, 704}, {9, 0x0CD, 768},
    {9, 0x0D2, 832}, {9, 0x0D3, 896}, {9, 0x0D4, 960}, {9, 0x0D5, 1024}, {9, 0x0D6, 1088}, {9, 0x0D7, 1152},
    {9, 0x0D8, 1216}, {9, 0x0D9, 1280}, {9, 0x0DA, 1344}, {9, 0x0DB, 1408}, {9, 0x098, 1472}, {9, 0x099, 1536},
    {9, 0x09A, 1600}, {6, 0x018, 1664}, {9, 0x09B, 1728},
};

const TCode kBlackMakeup[27] = {
    {10, 0x00F, 64}, {12, 0x0C8, 128}, {12, 0x0C9, 192}, {12, 0x05B, 256}, {12, 0x033, 320}, {12, 0x034, 384},
    {12, 0x035, 448}, {13, 0x06C, 512}, {13, 0x06D, 576}, {13, 0x04A, 640}, {13, 0x04B, 704}, {13, 0x04C, 768},
    {13, 0x04D, 832}, {13, 0x072, 896}, {13, 0x073, 960}, {13, 0x074, 1024}, {13, 0x075, 1088}, {13, 0x076, 1152},
    {13, 0x077, 1216}, {13, 0x052, 1280}, {13, 0x053, 1344}, {13, 0x054, 1408}, {13, 0x055, 1472}, {13, 0x05A, 1536},
    {13, 0x05B, 1600}, {13, 0x064, 1664}, {13, 0x065, 1728},
};

const TCode kExtMakeup[13] = {
    {11, 0x008, 1792}, {11, 0x00C, 1856}, {11, 0x00D, 1920}, {12, 0x012, 1984}, {12, 0x013, 2048}, {12, 0x014, 2112},
    {12, 0x015, 2176}, {12, 0x016, 2240}, {12, 0x017, 2304}, {12, 0x01C, 2368}, {12, 0x01D, 2432}, {12, 0x01E, 2496},
    {12, 0x01F, 2560},
};

// Listed in TMode order, so kModes[m] codes mode m; V0 is the single bit 1.
const TCode kModes[10] = {
    {4, 0x1, mPass}, {3, 0x1, mHoriz}, {1, 0x1, mV0}, {3, 0x3, mVR1}, {6, 0x03, mVR2},
    {7, 0x03, mVR3}, {3, 0x2, mVL1}, {6, 0x02, mVL2}, {7, 0x02, mVL3}, {10, 0x00F, mUncompressed},
};

namespace {

// Needs Length <= tableBits; the longest run codes are 13 bits, matching kRunBits, and mode codes
// and EOL fit in 12.
void Put(TEntry* table, int tableBits, const TCode& c, TKind kind, uint16_t value) {
  // A code fills every slot it prefixes: 2^(tableBits - Length) entries from Bits shifted up; e.g.
  // white run 2 (0111) in the 13-bit table fills 3584..4095.
  const int spare = tableBits - c.Length;
  const size_t first = size_t(c.Bits) << spare;
  // Later calls overwrite earlier ones, so Fill has to come first.
  for (size_t i = 0; i < (size_t(1) << spare); ++i) table[first + i] = TEntry{kind, c.Length, value};
}

// Patterns no code starts are invalid, except that twelve or more zero bits can only be fill in
// front of an EOL.
void Fill(TEntry* table, int tableBits) {
  // zeros counts the slots whose top 12 bits are all zero: 2 in the 13-bit run tables, 1 in the
  // 12-bit mode table. Length 1 makes decoders skip one bit there.
  const size_t n = size_t(1) << tableBits, zeros = size_t(1) << (tableBits - 12);
  for (size_t i = 0; i < n; ++i) table[i] = TEntry{i < zeros ? kFill : kInvalid, 1, 0};
  // EOL then takes the slots starting with eleven zeros and a one.
  Put(table, tableBits, kEol, kEolCode, 0);
}

struct RunTable {
  TEntry t[1 << kRunBits];
  // 8192 entries: background first, then terminating, colour make-up and shared make-up codes;
  // only the white table also maps the uncompressed entrance.
  RunTable(const TCode* term, const TCode* makeup, bool white) {
    Fill(t, kRunBits);
    // Terminating codes carry the run itself as Value, make-up codes their multiple of 64.
    for (int i = 0; i < 64; ++i) Put(t, kRunBits, term[i], kTerm, term[i].Run);
    for (int i = 0; i < 27; ++i) Put(t, kRunBits, makeup[i], kMakeup, makeup[i].Run);
    for (int i = 0; i < 13; ++i) Put(t, kRunBits, kExtMakeup[i], kMakeup, kExtMakeup[i].Run);
    // Uncompressed mode starts where a white run would.
    if (white) Put(t, kRunBits, kUncompressed1D, kUncomp, 0);
  }
};

struct ModeTableData {
  TEntry t[1 << kModeBits];
  ModeTableData() {
    Fill(t, kModeBits);
    // Values are TMode numbers; only the uncompressed code gets kind kUncomp.
    for (const TCode& c : kModes) Put(t, kModeBits, c, c.Run == mUncompressed ? kUncomp : kMode, c.Run);
  }
};

}  // namespace

const TEntry* WhiteRunTable() {
  // Local statics are built once, on the first call, even with concurrent callers, and live until
  // exit.
  static const RunTable table(kWhiteTerm, kWhiteMakeup, true);
  return table.t;
}

const TEntry* BlackRunTable() {
  static const RunTable table(kBlackTerm, kBlackMakeup, false);
  return table.t;
}

const TEntry* ModeTable() {
  static const ModeTableData table;
  return table.t;
}

}  // namespace ccitt
