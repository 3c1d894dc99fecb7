/*
 * Chooses a palette of at most the requested size for a bitmap and then maps colours to palette
 * indices. The constructor takes one path: grey images and 8-bit palette images are handled
 * directly. Otherwise an exact colour set is tried, and when the colours do not fit, a neural
 * network or a box split is built, chosen by a global setting. The path taken leaves gray_ or one
 * of exact_, neural_, boxes_ and paletteIndex_ set, and Lookup consults them in a fixed order.
 * ColorIndex and MapRow add a memo of the last colour asked, and IEQuantize24To8p drives
 * construction and then MapRow row by row.
 */
#include "imaging/proc/quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/core/globals.h"

namespace {

// The bitmap stores bytes as blue, green, red, so the third byte becomes the high red byte of
// 0xRRGGBB.
uint32_t PackRGB(const uint8_t* bgr) { return (uint32_t(bgr[2]) << 16) | (uint32_t(bgr[1]) << 8) | bgr[0]; }
uint32_t Pack(TRGB c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

// Round to nearest with ties to even of num / den (den > 0), exactly.
int64_t RoundDiv(int64_t num, int64_t den) {
  // C++ division truncates toward zero, so a negative remainder is first turned into a floor. For
  // -7/2: q=-3 and r=-1 become q=-4 and r=1. That is a tie with q even, so the answer stays -4;
  // for 7/2, q=3 is odd and becomes 4.
  int64_t q = num / den, r = num % den;
  if (r < 0) {
    --q;
    r += den;
  }
  if (2 * r > den || (2 * r == den && (q & 1))) ++q;
  return q;
}

}  // namespace

// ------------------------------------------------------------ exact colours

// Open-addressing set of at most `limit` colours, remembering their order of arrival.
struct TIEQuantizer::Exact {
  // Storing colour + 1 lets black (0) be told apart from a free slot.
  std::vector<uint32_t> keys;  // colour + 1; 0 = free
  std::vector<int32_t> values;
  std::vector<uint32_t> order;
  uint32_t mask = 0;

  explicit Exact(int limit) {
    size_t size = 64;
    while (size < size_t(limit) * 4) size <<= 1;
    keys.assign(size, 0);
    values.assign(size, 0);
    mask = uint32_t(size - 1);
    order.reserve(size_t(limit));
  }
  static uint32_t Hash(uint32_t c) { return (c * 2654435761u) ^ (c >> 13); }
  // Linear probing from the hash slot. It gives the colour's arrival index, or -1 when the colour
  // is absent.
  int Find(uint32_t c) const {
    for (uint32_t i = Hash(c) & mask;; i = (i + 1) & mask) {
      if (keys[i] == c + 1) return values[i];
      if (keys[i] == 0) return -1;
    }
  }
  // False when a new colour would exceed `limit`.
  bool Add(uint32_t c, int limit) {
    // A colour already present succeeds without counting against the limit; only a new colour is
    // checked against it.
    for (uint32_t i = Hash(c) & mask;; i = (i + 1) & mask) {
      if (keys[i] == c + 1) return true;
      if (keys[i] == 0) {
        if (int(order.size()) >= limit) return false;
        keys[i] = c + 1;
        values[i] = int32_t(order.size());
        order.push_back(c);
        return true;
      }
    }
  }
};

// ----------------------------------------------------------- neural network

struct TIEQuantizer::Neural {
  int n = 0;
  std::vector<std::array<int32_t, 4>> net;  // B, G, R (x16 while learning), index before sorting
  std::vector<int32_t> freq, bias, radpower;
  int32_t netindex[256] = {};
  // Direct-mapped memo of answers; keys are colour + 1.
  static constexpr uint32_t kCacheBits = 15;
  std::vector<uint32_t> cacheKey;
  std::vector<int32_t> cacheValue;

  // Scores each neuron by L1 distance and by that distance less its bias. Each frequency decays by
  // 1/1024, and that amount is added to the bias. The plain nearest neuron gains frequency and
  // loses bias, while the biased winner is returned, so neurons that rarely win keep getting a
  // chance.
  void Contest(int b, int g, int r, int& winner) {
    int32_t bestd = INT32_MAX, bestbiasd = INT32_MAX;
    int bestpos = 0, bestbiaspos = 0;
    for (int i = 0; i < n; ++i) {
      const auto& p = net[size_t(i)];
      int32_t dist = std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r);
      if (dist < bestd) {
        bestd = dist;
        bestpos = i;
      }
      int32_t biasdist = dist - (bias[size_t(i)] >> 12);
      if (biasdist < bestbiasd) {
        bestbiasd = biasdist;
        bestbiaspos = i;
      }
      int32_t betafreq = freq[size_t(i)] >> 10;
      freq[size_t(i)] -= betafreq;
      bias[size_t(i)] += betafreq << 10;
    }
    freq[size_t(bestpos)] += 64;
    bias[size_t(bestpos)] -= 65536;
    winner = bestbiaspos;
  }

  void AlterSingle(int alpha, int i, int b, int g, int r) {
    auto& p = net[size_t(i)];
    // Moves the neuron alpha/1024 of the way toward the sample. For example, 160 toward 0 with
    // alpha 512 becomes 80.
    p[0] -= int32_t(int64_t(p[0] - b) * alpha / 1024);
    p[1] -= int32_t(int64_t(p[1] - g) * alpha / 1024);
    p[2] -= int32_t(int64_t(p[2] - r) * alpha / 1024);
  }

  void AlterNeighbours(int rad, int i, int b, int g, int r) {
    // lo and hi are exclusive bounds, clipped to -1 and n, so both sides stop at the array ends.
    int lo = std::max(i - rad, -1), hi = std::min(i + rad, n);
    int j = i + 1, k = i - 1, q = 0;
    while (j < hi || k > lo) {
      // radpower holds alpha times 256 times (1 - q^2/rad^2), so dividing by 262144 = 1024 * 256
      // gives alpha/1024 weakened with distance q.
      int64_t a = radpower[size_t(++q)];
      if (j < hi) {
        auto& p = net[size_t(j++)];
        p[0] -= int32_t(a * (p[0] - b) / 262144);
        p[1] -= int32_t(a * (p[1] - g) / 262144);
        p[2] -= int32_t(a * (p[2] - r) / 262144);
      }
      if (k > lo) {
        auto& p = net[size_t(k--)];
        p[0] -= int32_t(a * (p[0] - b) / 262144);
        p[1] -= int32_t(a * (p[1] - g) / 262144);
        p[2] -= int32_t(a * (p[2] - r) / 262144);
      }
    }
  }

  void SetRadPower(int rad, int alpha) {
    for (int k = 0; k < rad; ++k)
      radpower[size_t(k)] = alpha * (((rad * rad - k * k) * 256) / (rad * rad));
  }

  // Sorts by green and builds the green index.
  void BuildIndex() {
    // A selection sort by green. netindex[g] gets the middle position of the neurons whose green
    // is g, and a skipped green points at the first neuron above it. It runs after unscaling, so
    // greens index the 256 entries.
    int previouscol = 0, startpos = 0;
    for (int i = 0; i < n; ++i) {
      int smallpos = i;
      int32_t smallval = net[size_t(i)][1];
      for (int j = i + 1; j < n; ++j) {
        if (net[size_t(j)][1] < smallval) {
          smallpos = j;
          smallval = net[size_t(j)][1];
        }
      }
      if (i != smallpos) std::swap(net[size_t(i)], net[size_t(smallpos)]);
      if (smallval != previouscol) {
        netindex[previouscol] = (startpos + i) >> 1;
        for (int j = previouscol + 1; j < smallval; ++j) netindex[j] = i;
        previouscol = smallval;
        startpos = i;
      }
    }
    int maxpos = n - 1;
    netindex[previouscol] = (startpos + maxpos) >> 1;
    for (int j = previouscol + 1; j < 256; ++j) netindex[j] = maxpos;
  }

  int Search(int b, int g, int r) const {
    // 1000 exceeds any L1 distance of three bytes (at most 765), so the first neuron examined
    // always sets bestd.
    int32_t bestd = 1000;
    int best = -1;
    int i = netindex[g], j = i - 1;
    while (i < n || j >= 0) {
      if (i < n) {
        const auto& p = net[size_t(i)];
        int32_t dist = p[1] - g;
        // Once the green difference alone reaches bestd, nothing further in this direction can be
        // closer, so the upward walk ends.
        if (dist >= bestd) {
          i = n;
        } else {
          ++i;
          if (dist < 0) dist = -dist;
          dist += std::abs(p[0] - b);
          if (dist < bestd) {
            dist += std::abs(p[2] - r);
            if (dist < bestd) {
              bestd = dist;
              // p[3] is the neuron's index before sorting, which is its palette position.
              best = p[3];
            }
          }
        }
      }
      if (j >= 0) {
        const auto& p = net[size_t(j)];
        int32_t dist = g - p[1];
        if (dist >= bestd) {
          j = -1;
        } else {
          --j;
          if (dist < 0) dist = -dist;
          dist += std::abs(p[0] - b);
          if (dist < bestd) {
            dist += std::abs(p[2] - r);
            if (dist < bestd) {
              bestd = dist;
              best = p[3];
            }
          }
        }
      }
    }
    return best;
  }

  // The walk above answers the first neuron, in its alternating order (up from the green index,
  // then down, then up...), whose distance is the smallest of all: a neuron it skips is never
  // closer than the best found so far. Scoring every neuron at once gives the same answer without
  // the walk's branches (WalkColorIndex keeps the walk for comparison).
  static constexpr int16_t kFar = 0x2000;  // padding neurons that never win
  std::vector<int16_t> sortedB, sortedG, sortedR, scores;
  int padded = 0;
  void PrepareScan() {
    // Rounds up to a multiple of 8 so that the SIMD loop always loads full lanes. For example,
    // n=250 is padded to 256.
    padded = (n + 7) & ~7;
    sortedB.assign(size_t(padded), kFar);
    sortedG.assign(size_t(padded), kFar);
    sortedR.assign(size_t(padded), kFar);
    scores.assign(size_t(padded), 0);
    // Copies the neurons in sorted order, so position k matches the walk's positions and netindex.
    for (int k = 0; k < n; ++k) {
      sortedB[size_t(k)] = int16_t(net[size_t(k)][0]);
      sortedG[size_t(k)] = int16_t(net[size_t(k)][1]);
      sortedR[size_t(k)] = int16_t(net[size_t(k)][2]);
    }
  }
  int Scan(int b, int g, int r) {
    int16_t* sc = scores.data();
    int16_t best;
#if defined(__SSE2__)
    const __m128i vb = _mm_set1_epi16(int16_t(b)), vg = _mm_set1_epi16(int16_t(g)), vr = _mm_set1_epi16(int16_t(r));
    __m128i vmin = _mm_set1_epi16(INT16_MAX);
    for (int k = 0; k < padded; k += 8) {
      __m128i db = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&sortedB[size_t(k)])), vb);
      __m128i dg = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&sortedG[size_t(k)])), vg);
      __m128i dr = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&sortedR[size_t(k)])), vr);
      const __m128i zero = _mm_setzero_si128();
      db = _mm_max_epi16(db, _mm_sub_epi16(zero, db));
      dg = _mm_max_epi16(dg, _mm_sub_epi16(zero, dg));
      dr = _mm_max_epi16(dr, _mm_sub_epi16(zero, dr));
      __m128i d = _mm_add_epi16(_mm_add_epi16(db, dg), dr);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sc + k), d);
      vmin = _mm_min_epi16(vmin, d);
    }
    // A horizontal minimum over the eight lanes: halves, then pairs, then neighbours, leaving the
    // minimum in lane 0.
    vmin = _mm_min_epi16(vmin, _mm_shuffle_epi32(vmin, 0x4E));
    vmin = _mm_min_epi16(vmin, _mm_shuffle_epi32(vmin, 0xB1));
    vmin = _mm_min_epi16(vmin, _mm_shufflelo_epi16(vmin, 0xB1));
    best = int16_t(_mm_extract_epi16(vmin, 0));
#else
    best = INT16_MAX;
    for (int k = 0; k < padded; ++k) {
      int d = std::abs(sortedB[size_t(k)] - b) + std::abs(sortedG[size_t(k)] - g) + std::abs(sortedR[size_t(k)] - r);
      sc[k] = int16_t(d);
      if (d < best) best = int16_t(d);
    }
#endif
    // Of the neurons at the best distance, the one the walk meets first.
    const int start = netindex[g];
    int pick = -1;
    int64_t pickRank = INT64_MAX;
    auto consider = [&](int k) {
      // Positions from start upward get even ranks and those below get odd ranks, matching the
      // walk's alternation. With start 10, k=10 is 0, k=9 is 1 and k=11 is 2.
      int64_t rank = k >= start ? 2 * int64_t(k - start) : 2 * int64_t(start - 1 - k) + 1;
      // k < n drops padding lanes even if they tie.
      if (k < n && rank < pickRank) {
        pickRank = rank;
        pick = k;
      }
    };
#if defined(__SSE2__)
    const __m128i vbest = _mm_set1_epi16(best);
    for (int k = 0; k < padded; k += 8) {
      unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sc + k)), vbest)));
      while (m) {
        unsigned bit = unsigned(__builtin_ctz(m));
        m &= ~(3u << bit);  // two mask bits per 16-bit lane
        consider(k + int(bit / 2));
      }
    }
#else
    for (int k = 0; k < n; ++k)
      if (sc[k] == best) consider(k);
#endif
    return net[size_t(pick)][3];
  }

  int Cached(uint32_t rgb) {
    // Direct-mapped on the top 15 bits of a multiplicative hash; a colliding colour simply
    // replaces the slot.
    uint32_t slot = ((rgb * 2654435761u) >> (32 - kCacheBits));
    if (cacheKey[slot] == rgb + 1) return cacheValue[slot];
    // The low byte of the packed colour is blue, so it is passed as b.
    int v = Scan(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int(rgb >> 16));
    cacheKey[slot] = rgb + 1;
    cacheValue[slot] = v;
    return v;
  }
};

// ---------------------------------------------------------------- box split

struct TIEQuantizer::Boxes {
  struct Box {
    double measure = 0;
    // Means are kept by Measure for FindCut and for the palette entry.
    double mean[3] = {0, 0, 0};  // R, G, B in 5-bit units
    int64_t count = 0;
    int64_t hist[3][32] = {};
    // Bounds start covering the whole 32-per-channel cube.
    int lo[3] = {0, 0, 0}, hi[3] = {32, 32, 32};  // upper bounds exclusive
  };
  std::vector<uint32_t> cells;  // (R >> 3) * 1024 + (G >> 3) * 32 + (B >> 3)
  std::vector<Box> boxes;
  std::vector<uint16_t> map;  // cell -> box
  int64_t pixels = 0;

  static int Cell(int r, int g, int b) { return (r << 10) | (g << 5) | b; }

  // Marginal histograms and count of the cells inside the box's bounds.
  void Fill(Box& x) const {
    // Counts only cells inside the box's current bounds, so a copy with one bound moved gives that
    // half's histograms.
    std::memset(x.hist, 0, sizeof x.hist);
    x.count = 0;
    for (int r = x.lo[0]; r < x.hi[0]; ++r)
      for (int g = x.lo[1]; g < x.hi[1]; ++g) {
        const uint32_t* row = &cells[size_t(Cell(r, g, 0))];
        for (int b = x.lo[2]; b < x.hi[2]; ++b) {
          uint32_t c = row[b];
          if (!c) continue;
          x.hist[0][r] += c;
          x.hist[1][g] += c;
          x.hist[2][b] += c;
          x.count += c;
        }
      }
  }

  void Measure(Box& x) const {
    double sum = 0;
    for (int ch = 0; ch < 3; ++ch) {
      int64_t s1 = 0, s2 = 0;
      for (int j = 0; j < 32; ++j) {
        s1 += int64_t(j) * x.hist[ch][j];
        s2 += int64_t(j) * j * x.hist[ch][j];
      }
      double m = x.count ? double(s1) / double(x.count) : 0.0;
      x.mean[ch] = m;
      // s2 - m^2 * count is each channel's sum of squared deviations in 5-bit units. Dividing the
      // sum by all pixels makes boxes compare by their share of the total error.
      sum += double(s2) - m * m * double(x.count);
    }
    x.measure = pixels ? sum / double(pixels) : 0.0;
  }

  void Shrink(Box& x) const {
    for (int ch = 0; ch < 3; ++ch) {
      int lo = x.lo[ch], hi = x.hi[ch];
      while (lo < hi && x.hist[ch][lo] == 0) ++lo;
      while (hi > lo && x.hist[ch][hi - 1] == 0) --hi;
      x.lo[ch] = lo;
      x.hi[ch] = hi;
    }
  }

  // Best cut position along a channel: the last bin of the left half, -1 when none.
  static int FindCut(const Box& x, int ch, int64_t& leftCount) {
    int lo = x.lo[ch], hi = x.hi[ch];
    if (hi <= lo + 1) return -1;
    const double m = x.mean[ch];
    const double n = double(x.count);
    // The search runs from halfway between lo and the mean to halfway between the mean and hi. For
    // lo 0, hi 32 and mean 10, that is bins 5 to 21.
    int start = int(std::nearbyint((lo + m) / 2));
    int end = int(std::nearbyint((m + hi) / 2));
    int64_t L = 0;
    for (int j = lo; j < start && j < 32; ++j) L += x.hist[ch][j];
    // t only sums the bins from the start of the search, L all bins left of the cut.
    double t = 0, best = -1;
    int cut = -1;
    for (int e = start; e <= end && e < hi; ++e) {
      L += x.hist[ch][e];
      // A cut that puts every pixel left would leave the right half empty, so the search stops
      // there.
      if (L == x.count) break;
      t += double(x.hist[ch][e]) * e / n;
      double score = double(L) / double(x.count - L) * ((m - t) * (m - t));
      if (score > best) {
        best = score;
        cut = e;
        leftCount = L;
      }
    }
    return cut;
  }

  void Build(TIEBitmap& src, int maxBoxes) {
    cells.assign(32768, 0);
    const int w = src.Width(), h = src.Height();
    for (int y = 0; y < h; ++y) {
      const uint8_t* p = src.Scanline(y);
      // Pixels are stored blue, green, red, so p[2] gives the red cell coordinate.
      for (int x = 0; x < w; ++x, p += 3) ++cells[size_t(Cell(p[2] >> 3, p[1] >> 3, p[0] >> 3))];
    }
    pixels = int64_t(w) * h;
    boxes.clear();
    boxes.reserve(size_t(maxBoxes));
    boxes.emplace_back();
    Fill(boxes[0]);
    Measure(boxes[0]);
    constexpr double kNoCut = 17523.6;
    // Always splits the box with the largest measure. A box whose best split does not score below
    // kNoCut gets measure 0 and is never picked again, so the loop also ends when every measure is
    // 0.
    while (int(boxes.size()) < maxBoxes) {
      int pick = -1;
      double largest = 0;
      for (int k = 0; k < int(boxes.size()); ++k)
        if (boxes[size_t(k)].measure > largest) {
          largest = boxes[size_t(k)].measure;
          pick = k;
        }
      if (pick < 0) break;
      // The reserve above keeps this reference valid across the push_back below.
      Box& box = boxes[size_t(pick)];
      double bestScore = kNoCut;
      Box bestLeft, bestRight;
      for (int ch = 0; ch < 3; ++ch) {
        int64_t leftCount = 0;
        int cut = FindCut(box, ch, leftCount);
        if (cut < 0 || leftCount <= 0 || leftCount >= box.count) continue;
        Box left = box, right = box;
        left.hi[ch] = cut + 1;
        right.lo[ch] = cut + 1;
        Fill(left);
        Fill(right);
        if (left.count == 0 || right.count == 0) continue;
        Shrink(left);
        Shrink(right);
        Measure(left);
        Measure(right);
        double score = left.measure + right.measure;
        if (score < bestScore) {
          bestScore = score;
          bestLeft = left;
          bestRight = right;
        }
      }
      if (bestScore >= kNoCut) {
        box.measure = 0;
        continue;
      }
      box = bestLeft;
      boxes.push_back(bestRight);
    }
    // Each cell inside a box's bounds maps to that box; cells in no box keep index 0.
    map.assign(32768, 0);
    for (size_t k = 0; k < boxes.size(); ++k) {
      const Box& x = boxes[k];
      for (int r = x.lo[0]; r < x.hi[0]; ++r)
        for (int g = x.lo[1]; g < x.hi[1]; ++g)
          for (int b = x.lo[2]; b < x.hi[2]; ++b) map[size_t(Cell(r, g, b))] = uint16_t(k);
    }
    // The histogram is needed only while building, so it is released.
    cells.clear();
    cells.shrink_to_fit();
  }
};

// -------------------------------------------------------------- quantizer

TIEQuantizer::~TIEQuantizer() = default;

TIEQuantizer::TIEQuantizer(TIEBitmap& source, int32_t colors, int32_t, TRGB* palette) : colors_(colors) {
  if (colors <= 0 || !palette || source.IsEmpty()) return;
  const TIEPixelFormat f = source.PixelFormat();
  gray_ = FindGray(source);
  // Non-24-bit images and grey images never reach the exact, neural or box paths.
  if (f != ie24RGB || gray_) {
    if (f == ie8p) {
      // At most the requested number of entries is copied into the palette.
      int n = std::min(colors, source.PaletteLength());
      const int length = source.PaletteLength();
      for (int i = 0; i < n; ++i) palette[i] = source.PaletteData()[i];
      produced_ = n;
      method_ = gray_ ? TMethod::Gray : TMethod::SourcePalette;
      if (!gray_) {
        // Colour -> first entry holding it.
        paletteIndex_ = std::make_unique<Exact>(length);
        // Add keeps the first index for a colour listed twice.
        for (int i = 0; i < length; ++i) paletteIndex_->Add(Pack(source.PaletteData()[i]), length);
        paletteLength_ = length;
      }
    } else if (gray_) {
      for (int i = 0; i < colors; ++i) {
        // An even grey ramp; for 4 colours the entries are 0, 64, 128 and 192.
        uint8_t v = uint8_t(int64_t(256) * i / colors);
        palette[i] = TRGB{v, v, v};
      }
      produced_ = colors;
      method_ = TMethod::Gray;
    }
    return;
  }
  // The exact set is tried first; when the image fits, its own colours are the palette.
  if (BuildExact(source, palette)) return;
  int choice = IEGlobalSettings().QuantizerChoice;
  // Setting 0 forces the network and 1 forces the box split; any other value uses the network from
  // 128 colours up.
  bool neural = choice == 0 || (choice != 1 && colors >= 128);
  if (neural) BuildNeural(source, palette);
  else BuildBoxes(source, palette);
}

bool TIEQuantizer::FindGray(TIEBitmap& src) {
  const int w = src.Width(), h = src.Height();
  switch (src.PixelFormat()) {
    case ie1g:
    case ie8g:
    case ie16g:
    case ie32f:
      return true;
    case ie8p:
      for (int i = 0; i < src.PaletteLength(); ++i) {
        TRGB c = src.PaletteData()[i];
        if (c.r != c.g || c.g != c.b) return false;
      }
      return true;
    case ie24RGB:
    case ie32RGB: {
      const int step = src.PixelFormat() == ie24RGB ? 3 : 4;
      for (int y = 0; y < h; ++y) {
        const uint8_t* p = src.Scanline(y);
        for (int x = 0; x < w; ++x, p += step)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    }
    case ieRGB48:
      for (int y = 0; y < h; ++y) {
        const uint8_t* p = src.Scanline(y);
        for (int x = 0; x < w; ++x, p += 6) {
          uint16_t c[3];
          // memcpy reads the three 16-bit channels without relying on the scanline's alignment.
          std::memcpy(c, p, 6);
          if (c[0] != c[1] || c[1] != c[2]) return false;
        }
      }
      return true;
    default:
      return false;
  }
}

bool TIEQuantizer::BuildExact(TIEBitmap& src, TRGB* palette) {
  auto list = std::make_unique<Exact>(colors_);
  const int w = src.Width(), h = src.Height();
  // No packed 24-bit colour equals this, so the first pixel is always added.
  uint32_t last = 0xFFFFFFFFu;
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = src.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3) {
      uint32_t c = PackRGB(p);
      // Runs of one colour skip the hash lookup.
      if (c == last) continue;
      last = c;
      // Fails on the first distinct colour beyond colors_, leaving nothing set.
      if (!list->Add(c, colors_)) return false;
    }
  }
  for (size_t i = 0; i < list->order.size(); ++i) {
    uint32_t c = list->order[i];
    // Palette order is arrival order, which is the index Find returns.
    palette[i] = TRGB{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
  }
  produced_ = int(list->order.size());
  exact_ = std::move(list);
  method_ = TMethod::Exact;
  return true;
}

void TIEQuantizer::BuildNeural(TIEBitmap& src, TRGB* palette) {
  auto nn = std::make_unique<Neural>();
  const int n = colors_;
  const int w = src.Width(), h = src.Height();
  const int64_t pixels = int64_t(w) * h;
  nn->n = n;
  nn->net.resize(size_t(n));
  nn->freq.assign(size_t(n), 65536 / n);
  nn->bias.assign(size_t(n), 0);
  nn->radpower.assign(size_t(n / 8 + 1), 0);
  for (int i = 0; i < n; ++i) {
    // Neurons start on the grey diagonal at 16 times byte scale, 0 up to just below 4096.
    int32_t v = int32_t(int64_t(i) * 4096 / n);
    nn->net[size_t(i)] = {v, v, v, 0};
  }

  int sampling = IEGlobalSettings().QuantizerSampling;
  int64_t s;
  // In automatic mode, 150000 pixels give RoundDiv(13 * 148000, 148000) + 2 = 15. An explicit
  // setting maps 100 to step 1 and 0 to step 30.
  if (sampling == -1) s = pixels < 2000 ? 1 : std::clamp<int64_t>(RoundDiv(13 * (pixels - 2000), 148000) + 2, 1, 30);
  else s = std::clamp<int64_t>(int64_t(100 - sampling) * 29 / 100 + 1, 1, 30);
  // The learning rate decays more slowly with sparser sampling: step 1 gives 30 and step 30 gives
  // 39.
  const int alphadec = int(30 + (s - 1) / 3);
  const int64_t samples = pixels / s;
  const int64_t delta = std::max<int64_t>(1, samples / 100);
  int alpha = 1024;
  // For 256 colours, the radius is 2048 and rad is 32; below 16 colours, rad is 0 and neighbours
  // are not moved.
  int radius = (n / 8) * 64;
  int rad = radius >= 128 ? radius >> 6 : 0;
  nn->SetRadPower(rad, alpha);

  const int64_t len = 3 * pixels;
  // The step is chosen so that it does not divide 3 * pixels.
  int64_t step = len % 499 ? 499 : len % 491 ? 491 : len % 487 ? 487 : 503;
  int64_t pos = 0;
  for (int64_t i = 0; i < samples;) {
    // pos is a pixel index, so its row is pos / w and its column pos % w.
    const uint8_t* p = src.Scanline(int(pos / w)) + (pos % w) * 3;
    int b = p[0] << 4, g = p[1] << 4, r = p[2] << 4;
    int j;
    nn->Contest(b, g, r, j);
    nn->AlterSingle(alpha, j, b, g, r);
    if (rad) nn->AlterNeighbours(rad, j, b, g, r);
    // Images smaller than the step wrap more than once.
    pos = (pos + step) % pixels;
    ++i;
    if (i % delta == 0) {
      // Every delta samples, alpha loses 1/alphadec and the radius 1/30. For example, alpha 1024
      // with alphadec 30 becomes 990.
      alpha -= alpha / alphadec;
      radius -= radius / 30;
      rad = radius >= 128 ? radius >> 6 : 0;
      nn->SetRadPower(rad, alpha);
    }
  }

  for (int i = 0; i < n; ++i) {
    auto& q = nn->net[size_t(i)];
    // Rounds back to bytes. Values of 4088 and up are pinned at 255, since (4088 + 8) >> 4 would
    // be 256.
    for (int c = 0; c < 3; ++c) q[size_t(c)] = q[size_t(c)] >= 4088 ? 255 : (q[size_t(c)] + 8) >> 4;
    // The index is recorded before sorting, because the palette is written in this order.
    q[3] = i;
    palette[i] = TRGB{uint8_t(q[0]), uint8_t(q[1]), uint8_t(q[2])};
  }
  // BuildIndex must run first: PrepareScan copies the sorted order, and Scan reads netindex.
  nn->BuildIndex();
  nn->PrepareScan();
  nn->cacheKey.assign(size_t(1) << Neural::kCacheBits, 0);
  nn->cacheValue.assign(size_t(1) << Neural::kCacheBits, 0);
  produced_ = n;
  neural_ = std::move(nn);
  method_ = TMethod::Neural;
}

void TIEQuantizer::BuildBoxes(TIEBitmap& src, TRGB* palette) {
  auto bx = std::make_unique<Boxes>();
  // The cap keeps box indices within the uint16 map.
  bx->Build(src, std::min(colors_, 65535));
  for (size_t k = 0; k < bx->boxes.size(); ++k) {
    const auto& b = bx->boxes[k];
    // The mean is in 5-bit units, rounded and shifted back; a mean of 12.6 gives 13, then 104.
    palette[k] = TRGB{uint8_t(int(std::nearbyint(b.mean[2])) << 3), uint8_t(int(std::nearbyint(b.mean[1])) << 3),
                      uint8_t(int(std::nearbyint(b.mean[0])) << 3)};
  }
  produced_ = int(bx->boxes.size());
  boxes_ = std::move(bx);
  method_ = TMethod::BoxSplit;
}

int TIEQuantizer::Lookup(uint32_t rgb) {
  rgb &= 0xFFFFFF;
  // A colour never seen in the image gives -1.
  if (exact_) return exact_->Find(rgb);
  // Grey images are looked up by their red byte scaled to the palette size.
  if (gray_) return int(int64_t(rgb >> 16) * colors_ / 256);
  if (neural_) return neural_->Cached(rgb);
  // The top five bits of each byte select the cell.
  if (boxes_) return boxes_->map[size_t(Boxes::Cell(int(rgb >> 19), int((rgb >> 11) & 31), int((rgb >> 3) & 31)))];
  if (paletteIndex_) {
    int i = paletteIndex_->Find(rgb);
    // A colour missing from the source palette answers paletteLength_, one past its last entry.
    return i >= 0 ? i : paletteLength_;
  }
  return 0;
}

int TIEQuantizer::WalkColorIndex(uint32_t rgb) const {
  // Only the neural path has a walk; other paths give -1.
  if (!neural_) return -1;
  return neural_->Search(int(rgb & 0xFF), int((rgb >> 8) & 0xFF), int((rgb >> 16) & 0xFF));
}

int TIEQuantizer::ColorIndex(uint32_t rgb) {
  if (rgb == lastKey_) return lastIndex_;
  lastIndex_ = Lookup(rgb);
  lastKey_ = rgb;
  return lastIndex_;
}

void TIEQuantizer::MapRow(const uint8_t* bgr, int count, uint8_t* indexes) {
  if (method_ == TMethod::Gray && colors_ <= 256) {
    for (int x = 0; x < count; ++x, bgr += 3) indexes[x] = uint8_t(int(bgr[2]) * colors_ / 256);
    return;
  }
  uint32_t last = lastKey_;
  int lastIdx = lastIndex_;
  for (int x = 0; x < count; ++x, bgr += 3) {
    uint32_t c = PackRGB(bgr);
    if (c != last) {
      last = c;
      lastIdx = Lookup(c);
    }
    // An index outside 0..255, such as -1 or 256, is written as 0.
    indexes[x] = uint8_t(lastIdx >= 0 && lastIdx < 256 ? lastIdx : 0);
  }
  // The memo carries over to the next row and to ColorIndex.
  lastKey_ = last;
  lastIndex_ = lastIdx;
}

bool IEQuantize24To8p(TIEBitmap& src, TIEBitmap& dst, int colors) {
  // Requests are clamped to 1..256 so that every index fits the 8-bit destination.
  colors = std::clamp(colors, 1, 256);
  std::vector<TRGB> pal(256);
  TIEQuantizer q(src, colors, 0, pal.data());
  // All 256 entries are written, including those past the produced palette.
  for (int i = 0; i < 256; ++i) dst.SetPaletteEntry(i, pal[size_t(i)]);
  std::vector<uint8_t> row(size_t(src.RowLength()));
  for (int y = 0; y < src.Height(); ++y) {
    std::memcpy(row.data(), src.Scanline(y), row.size());
    q.MapRow(row.data(), src.Width(), dst.Scanline(y));
  }
  dst.Scanline(0);
  return true;
}
