// Factor-test kernels: the scan of a segment's surviving candidates and the
// exact Montgomery powering. The eight kernel slots share two arithmetic
// bands (one and two 64-bit words); slots of a band differ only in how many
// candidates are interleaved.
#include "factor/tf/tf_kernels.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "factor/tf/tf_engine.h"

TfPowerSplit tf_power_split(uint32_t p, uint32_t limit) {
  TfPowerSplit s{p, 0, 0};
  while (s.top > limit) {
    s.bits |= (s.top & 1u) << s.count;
    s.top >>= 1;
    ++s.count;
  }
  return s;
}

namespace {

inline uint64_t inverse64(uint64_t q) {
  uint64_t x = q;  // correct to 3 bits for odd q
  for (int i = 0; i < 5; ++i) x *= 2 - q * x;
  return x;
}

// (hi * 2^64 + lo) mod q, hi < q.
inline uint64_t mod128(uint64_t hi, uint64_t lo, uint64_t q) {
  uint64_t quo, rem;
  asm("divq %4" : "=a"(quo), "=d"(rem) : "a"(lo), "d"(hi), "rm"(q) : "cc");
  (void)quo;
  return rem;
}

// ---- One word -------------------------------------------------------------

// T * 2^-64 mod q for T = hi:lo < q * 2^64, result in [0, q).
inline uint64_t redc64(uint64_t hi, uint64_t lo, uint64_t q, uint64_t qinv) {
  const uint64_t m = lo * qinv;
  const uint64_t mq = static_cast<uint64_t>((static_cast<u128>(m) * q) >> 64);
  const uint64_t r = hi - mq;
  return hi < mq ? r + q : r;
}

inline uint64_t sqr64(uint64_t x, uint64_t q, uint64_t qinv) {
  const u128 t = static_cast<u128>(x) * x;
  return redc64(static_cast<uint64_t>(t >> 64), static_cast<uint64_t>(t), q, qinv);
}

inline uint64_t dbl64(uint64_t x, uint64_t q) {
  const uint64_t t = q - x;
  return x >= t ? x - t : x + x;
}

// ---- Two words (q < 2^96) ---------------------------------------------------

struct W2 {
  uint64_t lo, hi;
};

// v - q when v >= q, else v, for v < 2q < 2^97: by the sign of v - q, not
// a branch, which would go either way at random.
inline u128 sub_if_not_below(u128 v, u128 q) {
  const u128 d = v - q;
  const u128 mask = static_cast<u128>(static_cast<__int128>(d) >> 127);
  return d + (q & mask);
}

// x^2 * 2^-128 mod q for x < q < 2^96; n0 = -q^-1 mod 2^64.
inline W2 sqr96(W2 x, uint64_t q0, uint64_t q1, uint64_t n0) {
  u128 s = static_cast<u128>(x.lo) * x.lo;
  const uint64_t t0 = static_cast<uint64_t>(s);
  u128 c = s >> 64;
  s = c + (static_cast<u128>(x.lo) * x.hi << 1);
  uint64_t t1 = static_cast<uint64_t>(s);
  c = s >> 64;
  s = c + (x.hi * x.hi);  // x.hi < 2^32
  uint64_t t2 = static_cast<uint64_t>(s);
  uint64_t t3 = static_cast<uint64_t>(s >> 64);
  uint64_t m = t0 * n0;
  s = static_cast<u128>(m) * q0 + t0;
  c = s >> 64;
  s = static_cast<u128>(m) * q1 + t1 + c;
  t1 = static_cast<uint64_t>(s);
  c = s >> 64;
  s = static_cast<u128>(t2) + c;
  t2 = static_cast<uint64_t>(s);
  t3 += static_cast<uint64_t>(s >> 64);
  m = t1 * n0;
  s = static_cast<u128>(m) * q0 + t1;
  c = s >> 64;
  s = static_cast<u128>(m) * q1 + t2 + c;
  t2 = static_cast<uint64_t>(s);
  t3 += static_cast<uint64_t>(s >> 64);
  // result t3:t2 < 2q
  const u128 q = (static_cast<u128>(q1) << 64) | q0;
  const u128 rr = sub_if_not_below((static_cast<u128>(t3) << 64) | t2, q);
  return W2{static_cast<uint64_t>(rr), static_cast<uint64_t>(rr >> 64)};
}

// x * 2^-128 mod q.
inline u128 out96(W2 x, uint64_t q0, uint64_t q1, uint64_t n0) {
  uint64_t t1 = x.hi, t2 = 0, t3 = 0;
  uint64_t m = x.lo * n0;
  u128 s = static_cast<u128>(m) * q0 + x.lo;
  u128 c = s >> 64;
  s = static_cast<u128>(m) * q1 + t1 + c;
  t1 = static_cast<uint64_t>(s);
  t2 = static_cast<uint64_t>(s >> 64);
  m = t1 * n0;
  s = static_cast<u128>(m) * q0 + t1;
  c = s >> 64;
  s = static_cast<u128>(m) * q1 + t2 + c;
  t2 = static_cast<uint64_t>(s);
  t3 = static_cast<uint64_t>(s >> 64);
  const u128 r = (static_cast<u128>(t3) << 64) | t2;
  const u128 q = (static_cast<u128>(q1) << 64) | q0;
  return r >= q ? r - q : r;
}

inline W2 dbl96(W2 x, u128 q) {
  const u128 v = sub_if_not_below(((static_cast<u128>(x.hi) << 64) | x.lo) << 1, q);
  return W2{static_cast<uint64_t>(v), static_cast<uint64_t>(v >> 64)};
}

}  // namespace

u128 tf_mul_2_64_mod(u128 x, u128 q) {
  // Quotient estimate from the 64-bit mantissa of long double, off by a few
  // units at most; the remainder is then made exact in wrapping arithmetic.
  auto ld = [](u128 v) {  // one rounding, no library call
    return static_cast<long double>(static_cast<uint64_t>(v >> 64)) * 18446744073709551616.0L +
           static_cast<long double>(static_cast<uint64_t>(v));
  };
  const long double est = ld(x) * 18446744073709551616.0L / ld(q);
  uint64_t qt;
  if (est >= 18446744073709551615.0L) qt = ~uint64_t{0};
  else if (est <= 0) qt = 0;
  else qt = static_cast<uint64_t>(est);
  __int128 r = static_cast<__int128>((x << 64) - static_cast<u128>(qt) * q);
  const __int128 sq = static_cast<__int128>(q);
  while (r < 0) r += sq;
  while (r >= sq) r -= sq;
  return static_cast<u128>(r);
}

// The lanes are spelled out by index packs, so every lane's state has a
// fixed name the compiler can keep in registers.
template <size_t... L>
uint32_t mont64_lanes(const uint64_t* q, const TfPowerSplit& s, std::index_sequence<L...>) {
  const uint64_t qv[] = {q[L]...};
  const uint64_t qinv[] = {inverse64(q[L])...};
  uint64_t x[] = {mod128(uint64_t{1} << s.top, 0, q[L])...};  // 2^top in Montgomery form
  for (int i = s.count - 1; i >= 0; --i) {
    ((x[L] = sqr64(x[L], qv[L], qinv[L])), ...);
    if ((s.bits >> i) & 1u) ((x[L] = dbl64(x[L], qv[L])), ...);
  }
  return ((redc64(0, x[L], qv[L], qinv[L]) == 1 ? 1u << L : 0u) | ...);
}

template <int N>
uint32_t tf_test_mont64(const uint64_t* q, const TfPowerSplit& s) {
  return mont64_lanes(q, s, std::make_index_sequence<N>{});
}

template <size_t... L>
uint32_t mont96_lanes(const u128* q, const TfPowerSplit& s, std::index_sequence<L...>) {
  const uint64_t q0[] = {static_cast<uint64_t>(q[L])...};
  const uint64_t q1[] = {static_cast<uint64_t>(q[L] >> 64)...};
  const uint64_t n0[] = {(0 - inverse64(static_cast<uint64_t>(q[L])))...};
  const u128 start[] = {tf_mul_2_64_mod(tf_mul_2_64_mod(u128{1} << s.top, q[L]), q[L])...};
  W2 x[] = {W2{static_cast<uint64_t>(start[L]), static_cast<uint64_t>(start[L] >> 64)}...};
  for (int i = s.count - 1; i >= 0; --i) {
    ((x[L] = sqr96(x[L], q0[L], q1[L], n0[L])), ...);
    if ((s.bits >> i) & 1u) ((x[L] = dbl96(x[L], q[L])), ...);
  }
  return ((out96(x[L], q0[L], q1[L], n0[L]) == 1 ? 1u << L : 0u) | ...);
}

template <int N>
uint32_t tf_test_mont96(const u128* q, const TfPowerSplit& s) {
  for (int l = 0; l < N; ++l) assert((q[l] >> 96) == 0 && (q[l] & 1));
  return mont96_lanes(q, s, std::make_index_sequence<N>{});
}

template uint32_t tf_test_mont64<1>(const uint64_t*, const TfPowerSplit&);
template uint32_t tf_test_mont64<2>(const uint64_t*, const TfPowerSplit&);
template uint32_t tf_test_mont64<4>(const uint64_t*, const TfPowerSplit&);
template uint32_t tf_test_mont64<8>(const uint64_t*, const TfPowerSplit&);
template uint32_t tf_test_mont96<1>(const u128*, const TfPowerSplit&);
template uint32_t tf_test_mont96<2>(const u128*, const TfPowerSplit&);
template uint32_t tf_test_mont96<4>(const u128*, const TfPowerSplit&);

// ---- The scan ---------------------------------------------------------------

namespace {

uint32_t survivors[TF_SEGMENT_BITS];

uint32_t collect_survivors(const uint8_t* seg) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < TF_SEGMENT_BYTES / 8; ++i) {
    uint64_t v;
    std::memcpy(&v, seg + 8 * i, 8);
    while (v) {
      survivors[n++] = 64 * i + static_cast<uint32_t>(__builtin_ctzll(v));
      v &= v - 1;
    }
  }
  return n;
}

void report(u128 q) {
  tf_factor_low = static_cast<uint32_t>(q);
  tf_factor_mid = static_cast<uint32_t>(q >> 32);
  tf_factor_high = static_cast<uint32_t>(q >> 64);
}

// Every survivor is tested: a lone rest of a batch is padded with copies of
// the last survivor, so nothing waits past the segment.
template <bool Wide, int N>
int kernel_scan() {
  const uint32_t n = collect_survivors(tf_engine.segment);
  const u128 base = tf_engine.current;
  const uint64_t step = tf_engine.step[1];
  const TfPowerSplit split{tf_engine.top, tf_engine.low_bits, tf_engine.low_count};
  for (uint32_t k = 0; k < n; k += N) {
    u128 q[N];
    for (int l = 0; l < N; ++l) {
      const uint32_t i = k + l < n ? k + l : n - 1;
      q[l] = base + static_cast<u128>(survivors[i]) * step;
    }
    uint32_t mask;
    if constexpr (Wide) {
      mask = tf_test_mont96<N>(q, split);
    } else {
      uint64_t q64[N];
      for (int l = 0; l < N; ++l) q64[l] = static_cast<uint64_t>(q[l]);
      mask = tf_test_mont64<N>(q64, split);
    }
    if (mask) {
      report(q[__builtin_ctz(mask)]);
      return 1;
    }
  }
  return 0;
}

}  // namespace

const TfKernelRecord tf_kernel_table[TF_KERNEL_SLOTS] = {
    {"tf_kernel_96", kernel_scan<true, 2>},
    {"tf_kernel_sse2_74", kernel_scan<true, 2>},
    {"tf_kernel_sse2_96", kernel_scan<true, 2>},
    {"tf_kernel_64", kernel_scan<false, 8>},
    {"tf_kernel_cmov", kernel_scan<false, 8>},
    {"tf_kernel_486", kernel_scan<false, 4>},
    {"tf_kernel_x87_60", kernel_scan<false, 4>},
    {"tf_kernel_x87_62", kernel_scan<false, 4>},
};

TfKernelSlot tf_select_kernel(uint32_t H, uint32_t M, uint32_t flags) {
  if (H != 0) {
    if (!(flags & 0x10)) return TF_KERNEL_96;
    return H <= 1023 ? TF_KERNEL_SSE2_74 : TF_KERNEL_SSE2_96;
  }
  if (M >= (1u << 30)) return TF_KERNEL_64;
  if (flags & 0x02) return TF_KERNEL_CMOV;
  if (!(flags & 0x01)) return TF_KERNEL_486;
  if (M < (1u << 28) - 1) return TF_KERNEL_X87_60;
  return TF_KERNEL_X87_62;
}
