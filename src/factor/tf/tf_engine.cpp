// Engine set-up, the slice loop over four sieve segments, the powering split
// and kernel choice per slice, and the unsieved path below 2^32.
#include "factor/tf/tf_engine.h"

#include <cassert>
#include <cstring>

#include "factor/tf/tf_kernels.h"

int32_t tf_pass = 0;
uint32_t tf_factor_high = 0;
uint32_t tf_factor_mid = 0;
uint32_t tf_factor_low = 0;
uint8_t* tf_work_area = nullptr;
TfParams tf_params{};
TfEngine tf_engine{};

const uint32_t tf_class_residues[16] = {1,  7,  17, 23, 31,  41,  47,  49,
                                        71, 73, 79, 89, 97, 103, 113, 119};

namespace {

uint32_t native_cpu_flags() {
  // x86-64 always has the time-stamp counter, CMOV and SSE2.
  return 0x01 | 0x02 | 0x08 | 0x10 | 0x20;
}

uint32_t bit_length(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// Inverse of a modulo s (s prime, a not 0 mod s) by the extended Euclidean
// algorithm.
uint32_t inverse_mod(uint32_t a, uint32_t s) {
  int64_t r0 = s, r1 = a, t0 = 0, t1 = 1;
  while (r1) {
    const int64_t k = r0 / r1;
    int64_t r = r0 - k * r1;
    r0 = r1;
    r1 = r;
    int64_t t = t0 - k * t1;
    t0 = t1;
    t1 = t;
  }
  assert(r0 == 1);
  t0 %= static_cast<int64_t>(s);
  if (t0 < 0) t0 += s;
  return static_cast<uint32_t>(t0);
}

// Copies n pattern words to dst, wrapping at the pattern's end.
void copy_pattern(uint32_t* dst, uint32_t n) {
  TfEngine& E = tf_engine;
  while (n) {
    uint32_t run = TF_PATTERN_WORDS - E.pattern_position;
    if (run > n) run = n;
    std::memcpy(dst, E.pattern + E.pattern_position, run * 4u);
    dst += run;
    n -= run;
    E.pattern_position += run;
    if (E.pattern_position == TF_PATTERN_WORDS) E.pattern_position = 0;
  }
}

// Moves the overrun half up and fills the new overrun half from the pattern.
void next_segment() {
  TfEngine& E = tf_engine;
  std::memcpy(E.segment, E.segment + TF_SEGMENT_BYTES, TF_SEGMENT_BYTES);
  copy_pattern(reinterpret_cast<uint32_t*>(E.segment + TF_SEGMENT_BYTES), TF_SEGMENT_WORDS);
}

void start_pass() {
  TfEngine& E = tf_engine;
  E.pass_started = 1;
  const u128 start = (static_cast<u128>(tf_factor_high) << 64) |
                     (static_cast<u128>(tf_factor_mid) << 32);
  E.current = tf_first_candidate(start, E.p, tf_class_residues[tf_pass & 15]);
  TfSievePrime* rec = E.primes;
  for (; rec->step; ++rec) {
    if (rec->step == E.p) {
      rec->step = 0;  // 120p has no inverse modulo p: the table ends here
      break;
    }
    rec->position = tf_first_multiple(E.current, E.p, rec->step);
  }
  E.end_record = rec;
  E.pattern_position = tf_pattern_code(E.primes[0].position, E.primes[1].position,
                                       E.primes[2].position, E.primes[3].position);
  E.pattern_position = E.pattern_index[E.pattern_position];
  for (rec = E.primes; rec->step; ++rec) {
    const uint32_t s = rec->step, j = rec->position;
    rec->routine = tf_sieve_routine_for(s, j % 8);
    rec->step = s / 8;
    rec->position = j / 8;
  }
  tf_engine_pass_setup();
  copy_pattern(reinterpret_cast<uint32_t*>(E.segment), 2 * TF_SEGMENT_WORDS);
}

}  // namespace

uint32_t (*tf_cpu_flags_source)() = native_cpu_flags;

unsigned __int128 tf_first_candidate(unsigned __int128 start, uint32_t p, uint32_t residue) {
  const uint64_t m = 2ull * p;
  const uint64_t rem = static_cast<uint64_t>(start % m);
  // the first q = 1 (mod 2p) at or above the start
  u128 q = start + (rem <= 1 ? 1 - rem : m + 1 - rem);
  while (static_cast<uint32_t>(q % 120) != residue) q += m;
  return q;
}

uint32_t tf_first_multiple(unsigned __int128 q, uint32_t p, uint32_t s) {
  const uint32_t step = static_cast<uint32_t>((120ull * p) % s);
  const uint32_t inv = inverse_mod(step, s);
  const uint32_t neg_inv = inv ? s - inv : 0;
  return static_cast<uint32_t>((static_cast<uint64_t>(neg_inv) * static_cast<uint32_t>(q % s)) % s);
}

TfParams* tf_engine_setup() {
  TfEngine& E = tf_engine;
  E.p = tf_factor_low;
  E.two_p = 2 * E.p;
  uintptr_t base = reinterpret_cast<uintptr_t>(tf_work_area);
  base = (base + TF_WORK_AREA_ALIGN - 1) & ~uintptr_t{TF_WORK_AREA_ALIGN - 1};
  uint8_t* area = reinterpret_cast<uint8_t*>(base);
  E.primes = reinterpret_cast<TfSievePrime*>(area);
  E.pattern = reinterpret_cast<uint32_t*>(area + 0x30000);
  E.pattern_index = reinterpret_cast<uint32_t*>(area + 0x50000);
  E.segment = area + 0x70000;
  static_assert(sizeof(TfSievePrime) * (TF_SIEVE_PRIME_COUNT + 1) <= 0x30000);
  static_assert(0x70000 + TF_BUFFER_BYTES + TF_WORK_AREA_ALIGN <= TF_WORK_AREA_BYTES + 65536);
  E.first_chained = E.primes + TF_FIRST_CHAINED_RECORD;
  for (int i = 0; i < 32; ++i) {
    E.step[i] = 120ull * E.p * i;
    E.step_f[i] = static_cast<double>(E.step[i]);
  }
  E.word_step = 32ull * 120 * E.p;
  E.word_step_f = 3840.0 * E.p;
  tf_decode_prime_table(E.primes);
  tf_build_pattern(E.pattern);
  tf_build_pattern_index(E.pattern_index);
  E.pass_started = 0;
  E.cpu_flags = tf_cpu_flags_source();
  tf_params.sse2_mask30[0] = tf_params.sse2_mask30[1] = (1ull << 30) - 1;
  tf_params.sse2_mask28[0] = tf_params.sse2_mask28[1] = (1ull << 28) - 1;
  return &tf_params;
}

void tf_engine_pass_setup() {
  TfEngine& E = tf_engine;
  const uint32_t L = tf_factor_high ? 64 + bit_length(tf_factor_high) : 32 + bit_length(tf_factor_mid);
  // The split of the x87 design: e <= L + 62, the tail left-aligned.
  uint32_t e = E.p, tail = 0;
  int32_t count = 0;
  while (e > L + 62) {
    tail = (tail >> 1) | ((e & 1u) << 31);
    e >>= 1;
    ++count;
  }
  E.e = e;
  E.tail = tail;
  E.tail_count = count;
  // The exact kernels start from 2^top < 2^(L-1) <= every candidate.
  const uint32_t limit = L - 2 < 63 ? L - 2 : 63;
  const TfPowerSplit s = tf_power_split(E.p, limit);
  E.top = s.top;
  E.low_bits = s.bits;
  E.low_count = s.count;
  const u128 largest = E.current + static_cast<u128>(15728640) * E.p;
  E.kernel = tf_select_kernel(static_cast<uint32_t>(largest >> 64),
                              static_cast<uint32_t>(largest >> 32), E.cpu_flags);
}

int tf_engine_small_factors() {
  const uint32_t p = tf_engine.p;
  const uint64_t m = 2ull * p;
  for (uint64_t q = m + 1; q < (1ull << 32); q += m) {
    const uint32_t r8 = static_cast<uint32_t>(q & 7);
    if (r8 != 1 && r8 != 7) continue;
    // left-to-right powering of 2^p mod q, products in 64 bits
    uint64_t x = 1;
    for (int b = 31 - __builtin_clz(p); b >= 0; --b) {
      x = x * x % q;
      if ((p >> b) & 1u) {
        x <<= 1;
        if (x >= q) x -= q;
      }
    }
    if (x == 1) {
      tf_factor_mid = 0;
      tf_factor_low = static_cast<uint32_t>(q);
      return 1;
    }
  }
  tf_factor_mid = 1;
  return 2;
}

int tf_engine_slice() {
  TfEngine& E = tf_engine;
  if (tf_factor_high == 0 && tf_factor_mid == 0) return tf_engine_small_factors();
  if (E.p < 32) {
    // 2^p - 1 is below 2^32: the path below 2^32 has seen every factor, so
    // the pass is over at once.
    tf_factor_high = tf_factor_mid = 0xFFFFFFFFu;
    return 2;
  }
  E.segments_left = TF_SLICE_SEGMENTS;
  if (!E.pass_started) {
    start_pass();
  } else {
    tf_engine_pass_setup();
    next_segment();
  }
  const TfKernelFn kernel = tf_kernel_table[E.kernel].run;
  for (;;) {
    tf_sieve_run_chain(E.first_chained, E.segment);
    if (kernel()) return 1;
    E.current += static_cast<u128>(TF_SEGMENT_BITS) * E.step[1];
    if (--E.segments_left == 0) break;
    next_segment();
  }
  tf_factor_high = static_cast<uint32_t>(E.current >> 64);
  tf_factor_mid = static_cast<uint32_t>(E.current >> 32);
  return 2;
}
