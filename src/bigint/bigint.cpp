// BigInt records: allocation, setters, text, comparison, signed and
// magnitude addition, shifts and the 96-bit accumulator.
#include "bigint/bigint.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bigint/bigint_impl.h"
#include "bigint/bigint_mul.h"

// Implements sign-and-magnitude integers on little-endian 32-bit words, where sign_len holds the
// word count and its sign is the number's sign, zero being length 0. Signed operations reduce to
// magnitude loops, choosing addition or one of two subtractions by sign and size, and then put the
// sign back. Results land in the caller's record, whose room is checked but not enlarged here, and
// lengths are trimmed because comparison and bit length rely on a non-zero top word. The three
// accumulator words are plain globals, so two interleaved accumulations would mix.
uint32_t acc96_low;
uint32_t acc96_mid;
uint32_t acc96_high;

// Does not return, and callers rely on that: big_new uses its block straight after the check.
// Flushing stdout first keeps earlier output ahead of the error.
void big_fatal(const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "Fatal error in the big-integer library: %s\n", what);
  std::exit(EXIT_FAILURE);
}

// h counts 16-bit halves and is rounded up to whole words, so h = 5 gives room for 3. Zero or less
// still gives one word. Record and words share one malloc block, so words must not be freed or
// reallocated by itself. Only word 0 is initialised.
BigInt* big_new(int32_t h) {
  int32_t n = h > 0 ? (h + 1) / 2 : 0;
  size_t bytes = sizeof(BigInt) + sizeof(uint32_t) * (size_t)(n > 0 ? n : 1);
  void* block = std::malloc(bytes);
  if (!block) big_fatal("out of memory allocating a big integer");
  BigInt* a = static_cast<BigInt*>(block);
  a->sign_len = 0;
  a->words = reinterpret_cast<uint32_t*>(static_cast<char*>(block) + sizeof(BigInt));
  a->room = n > 0 ? n : 1;
  a->words[0] = 0;
  return a;
}

void big_set_int(int32_t v, BigInt* d) {
  big_assert_room(d, 1);
  // Negating in unsigned arithmetic keeps INT32_MIN defined: its magnitude becomes 0x80000000.
  uint32_t m = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
  d->words[0] = m;
  d->sign_len = v > 0 ? 1 : (v < 0 ? -1 : 0);
}

void big_set_uint(uint32_t v, BigInt* d) {
  big_assert_room(d, 1);
  d->words[0] = v;
  d->sign_len = v != 0 ? 1 : 0;
}

// Drops the fraction towards zero, so -0.5 becomes 0. Infinities fail the magnitude test and end
// in big_fatal like NaN.
void big_set_double(double x, BigInt* d) {
  if (std::isnan(x) || std::fabs(x) >= 18446744073709551616.0)
    big_fatal("a double that is NaN or of magnitude 2^64 or more cannot "
              "become a big integer");
  bool neg = x < 0;
  double m = std::trunc(neg ? -x : x);
  if (m < 4294967296.0) {
    big_set_uint((uint32_t)m, d);
  } else {
    big_assert_room(d, 2);
    // Dividing by 2^32 only changes the exponent, so the split is exact: 2^32 + 5 gives hi = 1 and
    // lo = 5.
    uint32_t hi = (uint32_t)std::trunc(m / 4294967296.0);
    uint32_t lo = (uint32_t)(m - (double)hi * 4294967296.0);
    d->words[0] = lo;
    d->words[1] = hi;
    d->sign_len = 2;
  }
  if (neg) d->sign_len = -d->sign_len;
}

// Reads leading decimal digits and stops at the first other character, so empty text or a leading
// minus sign gives 0. For "42" the value goes 0, 4, 4 * 10 + 2.
void big_from_text(const char* text, BigInt* d) {
  d->sign_len = 0;
  for (const char* p = text; std::isdigit((unsigned char)*p); ++p) {
    big_mul_uint(10, d);
    big_add_uint((uint32_t)(*p - '0'), d);
  }
}

// Writes the magnitude without a sign; zero gives an empty string.
void big_to_text(const BigInt* a, char* buffer, int32_t size) {
  if (size <= 0) return;
  int32_t n = big_len(a);
  // One-word division by 10 on a scratch copy of the magnitude.
  uint32_t* s = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (size_t)(n + 1)));
  if (!s) big_fatal("out of memory converting a big integer to text");
  std::memcpy(s, a->words, sizeof(uint32_t) * (size_t)n);
  int32_t count = 0;
  while (count < size - 1 && n > 0) {
    uint64_t r = 0;
    for (int32_t i = n - 1; i >= 0; --i) {
      // The remainder r is below 10, so the quotient fits in 32 bits. For words {0, 1}, which is
      // 2^32, the top word leaves r = 1 and the low word then gives 429496729 with remainder 6,
      // the last digit.
      uint64_t cur = (r << 32) | s[i];
      s[i] = (uint32_t)(cur / 10);
      r = cur % 10;
    }
    n = big_trim(s, n);
    buffer[count++] = (char)('0' + r);
  }
  std::free(s);
  // Digits were produced lowest first, so they are reversed in place.
  for (int32_t i = 0, j = count - 1; i < j; ++i, --j) {
    char t = buffer[i];
    buffer[i] = buffer[j];
    buffer[j] = t;
  }
  buffer[count] = 0;
}

void big_copy(const BigInt* a, BigInt* d) {
  if (a == d) return;
  int32_t n = big_len(a);
  big_assert_room(d, n);
  if (n > 0) std::memmove(d->words, a->words, sizeof(uint32_t) * (size_t)n);
  d->sign_len = a->sign_len;
}

static int compare_words(const uint32_t* a, const uint32_t* b, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  return 0;
}

// |a| against |b|.
static int compare_magnitude(const BigInt* a, const BigInt* b) {
  int32_t na = big_len(a), nb = big_len(b);
  if (na != nb) return na > nb ? 1 : -1;
  return compare_words(a->words, b->words, na);
}

int big_compare(const BigInt* a, const BigInt* b) {
  // Signed lengths already order numbers of different sign or size: -3 words is below -2, and -1
  // below 1. Only equal signed lengths need the words, with the result flipped for negatives.
  if (a->sign_len != b->sign_len) return a->sign_len > b->sign_len ? 1 : -1;
  int c = compare_words(a->words, b->words, big_len(a));
  return a->sign_len < 0 ? -c : c;
}

int big_sign(const BigInt* a) {
  return a->sign_len > 0 ? 1 : (a->sign_len < 0 ? -1 : 0);
}

int32_t big_bit_length(const BigInt* a) {
  int32_t n = big_len(a);
  if (n == 0) return 0;
  // The top word must be non-zero, since __builtin_clz(0) is undefined. Words {0, 1} give 32 + 32
  // - 31 = 33.
  return 32 * (n - 1) + 32 - __builtin_clz(a->words[n - 1]);
}

// ---------------------------------------------------------------------------
// Magnitude word loops. A local 64-bit sum stands for the accumulator: the
// column results are the same.

void big_add_magnitude(const BigInt* a, BigInt* b) {
  // b may share a's words, because each column is read before it is written. The sign of b is left
  // alone unless the sum grows, so callers make sign_len non-negative beforehand.
  int32_t na = big_len(a), nb = big_len(b);
  const uint32_t* aw = a->words;
  uint32_t* bw = b->words;
  uint64_t acc = 0;
  int32_t i = 0;
  for (; i < na; ++i) {
    acc += aw[i];
    if (i < nb) acc += bw[i];
    else big_assert_room(b, i + 1);
    bw[i] = (uint32_t)acc;
    acc >>= 32;
  }
  for (; acc != 0; ++i) {
    if (i < nb) acc += bw[i];
    else big_assert_room(b, i + 1);
    bw[i] = (uint32_t)acc;
    acc >>= 32;
  }
  if (i > nb) b->sign_len = i;
}

// Adds hi * 2^(32k) to the magnitude of b. With b = {7}, hi = {5} and k = 2, b is padded to {7,
// 0}, the view starts empty and receives 5, and the result is {7, 0, 5}.
void big_add_at_offset(const BigInt* hi, BigInt* b, int32_t k) {
  int32_t n = big_len(b);
  if (n < k) {
    big_assert_room(b, k);
    std::memset(b->words + n, 0, sizeof(uint32_t) * (size_t)(k - n));
    n = k;
  }
  BigInt view = big_view(b, k, n - k);
  big_add_magnitude(hi, &view);
  // The trim also removes the zero padding when hi is zero.
  b->sign_len = big_trim(b->words, k + view.sign_len);
}

// Computes |b| - |a| into b and needs |b| >= |a|. The signed shift carries a borrow of -1: {0, 1}
// minus {1} gives 0xFFFFFFFF, then 0, trimmed to one word.
void big_sub_magnitude(const BigInt* a, BigInt* b) {
  int32_t na = big_len(a), nb = big_len(b);
  assert(nb >= na);
  const uint32_t* aw = a->words;
  uint32_t* bw = b->words;
  int64_t acc = 0;
  int32_t i = 0;
  for (; i < na; ++i) {
    acc += (int64_t)bw[i] - aw[i];
    bw[i] = (uint32_t)acc;
    acc >>= 32;
  }
  for (; acc != 0 && i < nb; ++i) {
    acc += bw[i];
    bw[i] = (uint32_t)acc;
    acc >>= 32;
  }
  assert(acc == 0);
  b->sign_len = big_trim(bw, nb);
}

// Computes |a| * 2^(32k) - |b| into b, which must not be negative. Words of b at or above nb are
// stale and are never read.
void big_rsub_magnitude(const BigInt* a, BigInt* b, int32_t k) {
  int32_t na = big_len(a), nb = big_len(b);
  int32_t n = na + k;
  big_assert_room(b, n);
  assert(nb <= n);
  const uint32_t* aw = a->words;
  uint32_t* bw = b->words;
  int64_t acc = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i >= k) acc += aw[i - k];
    if (i < nb) acc -= bw[i];
    bw[i] = (uint32_t)acc;
    acc >>= 32;
  }
  assert(acc == 0);
  b->sign_len = big_trim(bw, n);
}

// ---------------------------------------------------------------------------
// Signed addition and subtraction.

// b = |b| - |a| or |a| - |b|, whichever is non-negative, and the sign of the
// larger magnitude given by sign_a / sign_b.
static void add_opposite(const BigInt* a, BigInt* b, int sign_a, int sign_b) {
  // The copy shares a's words but has its own sign_len, so a keeps its sign. For a = -5 and b = 3,
  // |a| is larger, the difference is 2 and sign_a makes it -2.
  BigInt am = *a;
  am.sign_len = big_len(a);
  b->sign_len = big_len(b);
  int c = compare_magnitude(&am, b);
  if (c == 0) {
    b->sign_len = 0;
  } else if (c > 0) {
    big_rsub_magnitude(&am, b, 0);
    if (sign_a < 0) b->sign_len = -b->sign_len;
  } else {
    big_sub_magnitude(&am, b);
    if (sign_b < 0) b->sign_len = -b->sign_len;
  }
}

void big_add(const BigInt* a, BigInt* b) {
  int sa = big_sign(a), sb = big_sign(b);
  if (sa == 0) return;
  if (sb == 0) {
    big_copy(a, b);
    return;
  }
  if (sa != sb) {
    add_opposite(a, b, sa, sb);
    return;
  }
  BigInt am = *a;
  am.sign_len = big_len(a);
  // When doubling a record, am is taken again from b once its length is positive; both then
  // describe the same words.
  if (a == b) {
    b->sign_len = am.sign_len;
    am = *b;
  } else {
    b->sign_len = big_len(b);
  }
  big_add_magnitude(&am, b);
  if (sa < 0) b->sign_len = -b->sign_len;
}

void big_sub(const BigInt* a, BigInt* b) {
  if (a == b) {
    b->sign_len = 0;
    return;
  }
  int sa = big_sign(a);
  if (sa == 0) return;
  // b - a = b + (-a) on a record that shares a's words.
  BigInt neg = *a;
  // Only the copied record is negated, so a is unchanged.
  neg.sign_len = -a->sign_len;
  big_add(&neg, b);
}

void big_add_int(int32_t v, BigInt* b) {
  if (v == 0) return;
  uint32_t w = v < 0 ? 0u - (uint32_t)v : (uint32_t)v;
  // A one-word record on the stack is enough, since big_add copies word values into b and does not
  // keep the pointer.
  BigInt t{v < 0 ? -1 : 1, &w, 1};
  big_add(&t, b);
}

void big_add_uint(uint32_t v, BigInt* b) {
  if (v == 0) return;
  uint32_t w = v;
  BigInt t{1, &w, 1};
  big_add(&t, b);
}

// ---------------------------------------------------------------------------
// Shifts.

void big_keep_low_bits(int32_t bits, BigInt* a) {
  int32_t n = big_len(a);
  int32_t w = bits / 32;
  if (w >= n) return;
  int32_t count = w;
  if (bits % 32 != 0) {
    a->words[w] &= (1u << (bits % 32)) - 1;
    count = w + 1;
  }
  count = big_trim(a->words, count);
  a->sign_len = a->sign_len < 0 ? -count : count;
}

void big_shift_left(int32_t bits, BigInt* a) {
  int32_t n = big_len(a);
  if (bits == 0 || n == 0) return;
  int32_t w = bits / 32, s = bits % 32;
  uint32_t* x = a->words;
  int32_t len;
  // Whole-word shifts are separate because a 32-bit value shifted by 32 - 0 would be undefined.
  if (s == 0) {
    big_assert_room(a, n + w);
    std::memmove(x + w, x, sizeof(uint32_t) * (size_t)n);
    len = n + w;
  } else {
    uint32_t t = x[n - 1] >> (32 - s);
    len = n + w + (t != 0 ? 1 : 0);
    big_assert_room(a, len);
    if (t != 0) x[n + w] = t;
    // Goes from the top down so that no source word is overwritten before it is read. Shifting
    // {0x80000000} by 33 gives t = 1 and three words, {0, 0, 1}.
    for (int32_t i = n - 1; i > 0; --i)
      x[i + w] = (x[i] << s) | (x[i - 1] >> (32 - s));
    x[w] = x[0] << s;
  }
  if (w > 0) std::memset(x, 0, sizeof(uint32_t) * (size_t)w);
  a->sign_len = a->sign_len < 0 ? -len : len;
}

// Shifts the magnitude, so negatives round towards zero: -5 by 1 gives -2.
void big_shift_right(int32_t bits, const BigInt* a, BigInt* d) {
  int32_t n = big_len(a);
  int32_t w = bits / 32, s = bits % 32;
  bool neg = a->sign_len < 0;
  if (w >= n) {
    d->sign_len = 0;
    return;
  }
  int32_t len = n - w;
  big_assert_room(d, len);
  const uint32_t* x = a->words;
  uint32_t* y = d->words;
  if (s == 0) {
    std::memmove(y, x + w, sizeof(uint32_t) * (size_t)len);
  } else {
    // Ascending order is safe when d is a (reads stay ahead of writes).
    for (int32_t i = 0; i < len - 1; ++i)
      y[i] = (x[i + w] >> s) | (x[i + w + 1] << (32 - s));
    y[len - 1] = x[n - 1] >> s;
    // At most one word can vanish: if the top word shifts to zero, its set bits have moved into
    // the word below. A single word may become zero, leaving length 0.
    if (y[len - 1] == 0) --len;
  }
  d->sign_len = neg ? -len : len;
}

// ---------------------------------------------------------------------------
// The 96-bit accumulator.

static inline unsigned __int128 acc_get() {
  return ((unsigned __int128)acc96_high << 64) | ((uint64_t)acc96_mid << 32) | acc96_low;
}

// Bits from 96 up are dropped, so sums wrap modulo 2^96 and a result below zero is held in two's
// complement.
static inline void acc_put(unsigned __int128 v) {
  acc96_low = (uint32_t)v;
  acc96_mid = (uint32_t)(v >> 32);
  acc96_high = (uint32_t)(v >> 64);
}

void big_acc_add(uint32_t x) { acc_put(acc_get() + x); }
void big_acc_sub(uint32_t x) { acc_put(acc_get() - x); }
void big_acc_addmul(uint32_t x, uint32_t y) { acc_put(acc_get() + (uint64_t)x * y); }
// The product is widened before doubling, since twice a 64-bit product can need 65 bits.
void big_acc_addmul2(uint32_t x, uint32_t y) {
  acc_put(acc_get() + ((unsigned __int128)((uint64_t)x * y) << 1));
}
void big_acc_submul(uint32_t x, uint32_t y) { acc_put(acc_get() - (uint64_t)x * y); }
