// Sieve-prime table, pattern and clearing routines of the trial-factoring
// sieve. Positions are byte offsets from the start of the 8 KB buffer; an
// offset of 4,096 or more lies beyond the segment.
#include "factor/tf/tf_sieve.h"

#include <array>
#include <cassert>
#include <utility>

namespace {

// The gap table is generated at compile time from a plain sieve, so the data
// cannot drift from the rule that defines it.
constexpr std::array<uint8_t, TF_SIEVE_PRIME_COUNT + 1> make_gap_table() {
  std::array<bool, TF_LARGEST_SIEVE_PRIME + 1> composite{};
  for (uint32_t i = 2; i * i <= TF_LARGEST_SIEVE_PRIME; ++i)
    if (!composite[i])
      for (uint32_t j = i * i; j <= TF_LARGEST_SIEVE_PRIME; j += i) composite[j] = true;
  std::array<uint8_t, TF_SIEVE_PRIME_COUNT + 1> gaps{};
  uint32_t prev = 5;
  int n = 0;
  for (uint32_t s = 7; s <= TF_LARGEST_SIEVE_PRIME; s += 2) {
    if (composite[s]) continue;
    gaps[n++] = static_cast<uint8_t>((s - prev) / 2);
    prev = s;
  }
  gaps[n] = 0;
  return gaps;
}

constexpr auto kGaps = make_gap_table();
static_assert(kGaps[TF_SIEVE_PRIME_COUNT] == 0 && kGaps[TF_SIEVE_PRIME_COUNT - 1] != 0);

// ---- Size class 0: eight multiples a round, unrolled ----------------------

template <int B, int R, int K>
inline void clear0_one(uint8_t* buf, uint32_t P, uint32_t t) {
  constexpr int bit = B + K * R;
  buf[P + K * t + bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
}

template <int B, int R, int... K>
inline void clear0_round(uint8_t* buf, uint32_t P, uint32_t t, std::integer_sequence<int, K...>) {
  (clear0_one<B, R, K>(buf, P, t), ...);
}

template <int B, int R>
void clear_c0(TfSievePrime* rec, uint8_t* buf) {
  const uint32_t t = rec->step;
  const uint32_t s = 8 * t + R;  // eight steps of s bits are s bytes
  uint32_t P = rec->position;
  assert(P < TF_SEGMENT_BYTES);
  do {
    clear0_round<B, R>(buf, P, t, std::make_integer_sequence<int, 8>{});
    P += s;
  } while (P < TF_SEGMENT_BYTES);
  rec->position = P - TF_SEGMENT_BYTES;
}

// ---- Size classes 1 and 2: entry points that continue into one another ----

template <int C, int B, int R>
void clear_c12(TfSievePrime* rec, uint8_t* buf);

template <int C, int B, int R>
inline void clear_c12_at(TfSievePrime* rec, uint8_t* buf, uint32_t P) {
  const uint32_t t = rec->step;
  buf[P] &= static_cast<uint8_t>(~(1u << B));
  if constexpr (C == 1) {
    // two multiples a step; the second may fall in the overrun half
    constexpr int b1 = B + R;
    buf[P + t + b1 / 8] &= static_cast<uint8_t>(~(1u << (b1 % 8)));
    constexpr int b2 = B + 2 * R;
    P += 2 * t + b2 / 8;
    if (P < TF_SEGMENT_BYTES) return clear_c12_at<C, b2 % 8, R>(rec, buf, P);
    rec->position = P - TF_SEGMENT_BYTES;
    rec->routine = clear_c12<C, b2 % 8, R>;
  } else {
    constexpr int b1 = B + R;
    P += t + b1 / 8;
    if (P < TF_SEGMENT_BYTES) return clear_c12_at<C, b1 % 8, R>(rec, buf, P);
    rec->position = P - TF_SEGMENT_BYTES;
    rec->routine = clear_c12<C, b1 % 8, R>;
  }
}

template <int C, int B, int R>
void clear_c12(TfSievePrime* rec, uint8_t* buf) {
  assert(rec->position < TF_SEGMENT_BYTES);
  clear_c12_at<C, B, R>(rec, buf, rec->position);
}

// ---- Size class 3: at most one multiple a segment --------------------------

template <int B, int R>
void clear_c3(TfSievePrime* rec, uint8_t* buf) {
  uint32_t P = rec->position;
  if (P < TF_SEGMENT_BYTES) {
    buf[P] &= static_cast<uint8_t>(~(1u << B));
    constexpr int b1 = B + R;
    P += rec->step + b1 / 8;
    rec->routine = clear_c3<b1 % 8, R>;
  }
  rec->position = P - TF_SEGMENT_BYTES;
}

template <int C, int B, int R>
constexpr TfClearFn routine() {
  if constexpr (C == 0) return clear_c0<B, R>;
  else if constexpr (C == 3) return clear_c3<B, R>;
  else return clear_c12<C, B, R>;
}

template <int I>
constexpr TfClearFn routine_at() {
  return routine<I / 32, (I / 4) % 8, 2 * (I % 4) + 1>();
}

template <int... I>
constexpr std::array<TfClearFn, 128> make_table(std::integer_sequence<int, I...>) {
  return {routine_at<I>()...};
}

constexpr auto kTable = make_table(std::make_integer_sequence<int, 128>{});

}  // namespace

constinit const std::array<uint8_t, TF_SIEVE_PRIME_COUNT + 1> tf_prime_gap_table = kGaps;
constinit const std::array<TfClearFn, 128> tf_sieve_clear = kTable;

void tf_decode_prime_table(TfSievePrime* recs) {
  uint32_t s = 5;
  int n = 0;
  for (const uint8_t* g = tf_prime_gap_table.data(); *g; ++g) {
    s += 2u * *g;
    recs[n].step = s;
    recs[n].position = 0;
    recs[n].routine = nullptr;
    ++n;
  }
  recs[n] = TfSievePrime{0, 0, nullptr};
}

void tf_build_pattern(uint32_t* pattern) {
  for (int i = 0; i < TF_PATTERN_WORDS; ++i) pattern[i] = 0xFFFFFFFFu;
  constexpr uint32_t bits = TF_PATTERN_WORDS * 32u;
  for (uint32_t s : {7u, 11u, 13u, 17u})
    for (uint32_t b = 0; b < bits; b += s) pattern[b / 32] &= ~(1u << (b % 32));
}

void tf_build_pattern_index(uint32_t* index) {
  constexpr uint32_t primes[4] = {7, 11, 13, 17};
  uint32_t r[4] = {0, 0, 0, 0};
  uint32_t d = 0;
  do {
    index[tf_pattern_code(r[0], r[1], r[2], r[3])] = d++;
    for (int i = 0; i < 4; ++i) {
      const uint32_t s = primes[i];
      r[i] = (r[i] + (s - 32 % s)) % s;  // (-32) mod s
    }
  } while (tf_pattern_code(r[0], r[1], r[2], r[3]) != 0);
  assert(d == TF_PATTERN_WORDS);
}

void tf_sieve_run_chain(TfSievePrime* first, uint8_t* buf) {
  for (TfSievePrime* rec = first; rec->step; ++rec) {
    // a large prime whose next multiple lies beyond this segment only moves
    // closer (what its routine would do, without the call)
    if (rec->position >= TF_SEGMENT_BYTES) {
      rec->position -= TF_SEGMENT_BYTES;
      continue;
    }
    rec->routine(rec, buf);
  }
}
