// FFT multiplication: each 32-bit word becomes two balanced signed 16-bit
// digits, the digit sequences go through the real FFT, are multiplied
// pointwise and come back; the scaled values are rounded and carried into
// words. The largest rounding error is tracked; past the limit the product
// is redone on split operands, so a product is never silently wrong.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bigint/bigint_dft.h"
#include "bigint/bigint_impl.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"

int32_t bigfft_table_length = 0;
double* bigfft_twiddles = nullptr;
int32_t* bigfft_bitrev = nullptr;
double bigfft_last_maxerr = 0;
int32_t bigfft_fallbacks = 0;
double bigfft_rounding_limit = BIG_FFT_MAX_ROUNDING;
int32_t bigfft_matvec_lean_length = BIG_FFT_MATVEC_LEAN_LENGTH;

int32_t big_next_pow2(int32_t n) {
  int32_t p = 1;
  while (p < n) p *= 2;
  return p;
}

static double* alloc_doubles(size_t n) {
  size_t bytes = (n * sizeof(double) + 63) & ~(size_t)63;
  void* p = std::aligned_alloc(64, bytes > 0 ? bytes : 64);
  if (!p) big_fatal("out of memory in the FFT multiplication");
  return static_cast<double*>(p);
}

// Data arrays of the transforms, one block cut into arrays of L doubles.
// Small blocks are kept between calls so that short products do not go to
// the heap every time; a block above FFT_KEEP_DOUBLES is given back when its
// product is done, so that a long GCD leaves no transform memory behind and
// its peak is that of its largest single product.
static constexpr size_t FFT_KEEP_DOUBLES = (size_t)1 << 20;
static double* fft_work = nullptr;
static size_t fft_work_doubles = 0;

static void fft_work_free() {
  std::free(fft_work);
  fft_work = nullptr;
  fft_work_doubles = 0;
}

// A block of n doubles.
static double* fft_work_get(size_t n) {
  if (fft_work_doubles < n) {
    big_temp_register_cache(big_fft_release_tables);
    fft_work_free();
    fft_work = alloc_doubles(n);
    fft_work_doubles = n;
  }
  return fft_work;
}

static void fft_work_done() {
  if (fft_work_doubles > FFT_KEEP_DOUBLES) fft_work_free();
}

void big_fft_release_tables() {
  fft_work_free();
  std::free(bigfft_twiddles);
  std::free(bigfft_bitrev);
  bigfft_twiddles = nullptr;
  bigfft_bitrev = nullptr;
  bigfft_table_length = 0;
}

void big_fft_prepare(int32_t L) {
  if (bigfft_table_length >= L) return;
  big_temp_register_cache(big_fft_release_tables);
  big_fft_release_tables();
  bigfft_twiddles = alloc_doubles((size_t)L / 4 + (size_t)L / 2);
  size_t ipn = (size_t)std::sqrt((double)L / 2) + 2;
  bigfft_bitrev = static_cast<int32_t*>(std::malloc(ipn * sizeof(int32_t)));
  if (!bigfft_bitrev) big_fatal("out of memory in the FFT multiplication");
  bigfft_bitrev[0] = 0;
  bigfft_bitrev[1] = 0;
  bigfft_table_length = L;
  dft_make_twiddles(L / 4, bigfft_bitrev, bigfft_twiddles);
  dft_make_cosines(L / 4, bigfft_bitrev, bigfft_twiddles + L / 4);
}

// Balanced digits of w[0..n) into r[0..L): digit 2i is the low half of word
// i, digit 2i+1 the high half; a digit of 32768 or more becomes negative and
// carries one into the next. The top digit is never left negative.
static void big_fft_digits(const uint32_t* w, int32_t n, int32_t L, double* r) {
  int32_t carry = 0;
  int32_t last = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t v = (int32_t)(w[i] & 0xFFFF) + carry;
    carry = v >= 32768;
    v -= carry << 16;
    r[2 * i] = v;
    int32_t u = (int32_t)(w[i] >> 16) + carry;
    carry = u >= 32768;
    u -= carry << 16;
    r[2 * i + 1] = u;
    last = u;
  }
  if (n > 0 && carry) r[2 * n - 1] = last + 65536;
  std::memset(r + 2 * n, 0, sizeof(double) * (size_t)(L - 2 * n));
}

// Rounds and carries the L inverse-transformed values y into m words, stored
// over the front of y itself (word i is written after values 2i and 2i+1
// were read). Returns the largest distance of a scaled value from its
// integer.
static double big_fft_carry(double* y, int32_t L, int32_t m, bool* negative = nullptr) {
  const double scale = 2.0 / L;
  // Adding and subtracting 1.5*2^52 rounds to nearest for |v| < 2^51; a
  // larger value comes back far from its rounding and fails the check.
  const double bias = 6755399441055744.0;
  double maxerr = 0;
  bool bad = false;
  __int128 acc = 0;
  uint32_t* out = reinterpret_cast<uint32_t*>(y);
  for (int32_t i = 0; i < m; ++i) {
    double lo = y[2 * i] * scale, hi = y[2 * i + 1] * scale;
    if (!(std::fabs(lo) < 0x1p51 && std::fabs(hi) < 0x1p51)) {
      bad = true;  // not finite or beyond exact rounding
      lo = hi = 0;
    }
    double rl = (lo + bias) - bias, rh = (hi + bias) - bias;
    double el = std::fabs(lo - rl), eh = std::fabs(hi - rh);
    maxerr = el > maxerr ? el : maxerr;
    maxerr = eh > maxerr ? eh : maxerr;
    acc += (__int128)(int64_t)rl + ((__int128)(int64_t)rh << 16);
    uint32_t word = (uint32_t)acc;
    acc >>= 32;
    std::memcpy(out + i, &word, sizeof word);
  }
  // The padding must come back as zeros too.
  for (int32_t j = 2 * m; j < L; ++j) {
    double v = y[j] * scale;
    if (!(std::fabs(v) < 0x1p51)) {
      bad = true;
      continue;
    }
    double e = std::fabs(v - ((v + bias) - bias));
    maxerr = e > maxerr ? e : maxerr;
  }
  if (negative) *negative = acc < 0;
  return bad ? 1.0 : maxerr;
}

static void pointwise_square(double* r, int32_t L) {
  r[0] *= r[0];
  r[1] *= r[1];
  for (int32_t k = 2; k < L; k += 2) {
    double re = r[k], im = r[k + 1];
    r[k] = re * re - im * im;
    r[k + 1] = 2.0 * re * im;
  }
}

static void pointwise_mul(double* r, const double* s, int32_t L) {
  r[0] *= s[0];
  r[1] *= s[1];
  for (int32_t k = 2; k < L; k += 2) {
    double re = r[k], im = r[k + 1];
    r[k] = re * s[k] - im * s[k + 1];
    r[k + 1] = re * s[k + 1] + im * s[k];
  }
}

// Safe paths when the rounding check fails: the longer operand is cut in two
// and the halves are multiplied again (each with its own check).
static void mul_split_longer(const BigInt* a, BigInt* b) {
  int32_t na = big_len(a), nb = big_len(b);
  if (nb >= na) {
    big_mul_split(a, b, nb / 2);
    return;
  }
  // a = a1*2^(32k) + a0: b = a0*b + (a1*b)*2^(32k).
  int32_t k = na / 2;
  BigInt a0 = big_view(a, 0, k);
  BigInt a1 = big_view(a, k, na - k);
  BigInt* t = big_temp_get(nb + na - k);
  big_copy(b, t);
  big_mul_auto(&a1, t);
  if (a0.sign_len != 0) big_mul_auto(&a0, b);
  else b->sign_len = 0;
  big_add_at_offset(t, b, k);
  big_temp_release(1);
}

void big_square_fft(BigInt* a) {
  int32_t n = big_len(a);
  if (n == 0) return;
  big_assert_room(a, 2 * n);
  int32_t L = 2 * big_next_pow2(2 * n);
  big_fft_prepare(L);
  double* r = fft_work_get((size_t)L);
  big_fft_digits(a->words, n, L, r);
  dft_real_scrambled(L, 1, r, bigfft_bitrev, bigfft_twiddles);
  pointwise_square(r, L);
  dft_real_scrambled(L, -1, r, bigfft_bitrev, bigfft_twiddles);
  double err = big_fft_carry(r, L, 2 * n);
  bigfft_last_maxerr = err;
  if (err <= bigfft_rounding_limit) std::memcpy(a->words, r, sizeof(uint32_t) * (size_t)(2 * n));
  fft_work_done();
  if (err <= bigfft_rounding_limit) {
    a->sign_len = big_trim(a->words, 2 * n);
    return;
  }
  ++bigfft_fallbacks;
  BigInt* c = big_temp_get(n);
  big_copy(a, c);
  mul_split_longer(c, a);
  big_temp_release(1);
}

void big_mul_fft(const BigInt* a, BigInt* b) {
  int32_t na = big_len(a), nb = big_len(b);
  if (na == 0 || nb == 0) {
    b->sign_len = 0;
    return;
  }
  if (a == b) {
    big_square_fft(b);
    return;
  }
  int32_t m = na + nb;
  big_assert_room(b, m);
  int32_t L = 2 * big_next_pow2(m);
  big_fft_prepare(L);
  double* r = fft_work_get(2 * (size_t)L);
  double* s = r + L;
  big_fft_digits(b->words, nb, L, r);
  big_fft_digits(a->words, na, L, s);
  dft_real_scrambled(L, 1, r, bigfft_bitrev, bigfft_twiddles);
  dft_real_scrambled(L, 1, s, bigfft_bitrev, bigfft_twiddles);
  pointwise_mul(r, s, L);
  dft_real_scrambled(L, -1, r, bigfft_bitrev, bigfft_twiddles);
  double err = big_fft_carry(r, L, m);
  bigfft_last_maxerr = err;
  if (err <= bigfft_rounding_limit) std::memcpy(b->words, r, sizeof(uint32_t) * (size_t)m);
  fft_work_done();
  if (err <= bigfft_rounding_limit) {
    b->sign_len = big_trim(b->words, m);
    return;
  }
  ++bigfft_fallbacks;
  mul_split_longer(a, b);
}

// ---------------------------------------------------------------------------
// Matrix times vector with shared transforms, for the half-GCD.

// Forward transform of the balanced digits of a signed number (negated
// digits for a negative one) into r[0..L).
static void signed_transform(const BigInt* a, int32_t L, double* r) {
  big_fft_digits(a->words, big_len(a), L, r);
  if (a->sign_len < 0)
    for (int32_t i = 0; i < 2 * big_len(a); ++i) r[i] = -r[i];
  dft_real_scrambled(L, 1, r, bigfft_bitrev, bigfft_twiddles);
}

// r = r + s*t pointwise in the packed layout.
static void pointwise_addmul(double* r, const double* s, const double* t, int32_t L) {
  r[0] += s[0] * t[0];
  r[1] += s[1] * t[1];
  for (int32_t k = 2; k < L; k += 2) {
    r[k] += s[k] * t[k] - s[k + 1] * t[k + 1];
    r[k + 1] += s[k] * t[k + 1] + s[k + 1] * t[k];
  }
}

static void pointwise_add(double* r, const double* s, int32_t L) {
  for (int32_t k = 0; k < L; ++k) r[k] += s[k];
}

// Inverse transform, rounding and check of r; the words of the signed
// result land at the front of r in two's complement.
static bool back_transform(double* r, int32_t L, int32_t words, bool* negative) {
  dft_real_scrambled(L, -1, r, bigfft_bitrev, bigfft_twiddles);
  double err = big_fft_carry(r, L, words, negative);
  bigfft_last_maxerr = err;
  if (err <= bigfft_rounding_limit) return true;
  ++bigfft_fallbacks;
  return false;
}

// d = the signed number of w[0..words) in two's complement (negative when
// neg); w is overwritten.
static void store_signed(uint32_t* w, int32_t words, bool neg, BigInt* d) {
  if (neg) {
    uint64_t carry = 1;
    for (int32_t i = 0; i < words; ++i) {
      carry += (uint32_t)~w[i];
      w[i] = (uint32_t)carry;
      carry >>= 32;
    }
  }
  int32_t len = big_trim(w, words);
  big_assert_room(d, len);
  std::memmove(d->words, w, sizeof(uint32_t) * (size_t)len);
  d->sign_len = neg ? -len : len;
}

// Four arrays: the transforms of x and y, which both rows use, and two for
// the entries of the row at hand. Each entry is used once, so it is
// transformed when its row needs it. Eight transforms.
static bool matvec_wide(const BigInt* const m[4], const BigInt* x, const BigInt* y,
                        BigInt* ox, BigInt* oy, int32_t L, int32_t words) {
  double* tx = fft_work_get(4 * (size_t)L);
  double* ty = tx + L;
  double* r = ty + L;
  double* s = r + L;
  signed_transform(x, L, tx);
  signed_transform(y, L, ty);
  bool neg[2];
  signed_transform(m[0], L, r);
  pointwise_mul(r, tx, L);
  signed_transform(m[1], L, s);
  pointwise_addmul(r, s, ty, L);
  if (!back_transform(r, L, words, &neg[0])) return false;
  // Row 1 takes what it needs of ty first; row 0's words then wait there.
  signed_transform(m[3], L, s);
  pointwise_mul(s, ty, L);
  std::memcpy(ty, r, sizeof(uint32_t) * (size_t)words);
  signed_transform(m[2], L, r);
  pointwise_mul(r, tx, L);
  pointwise_add(r, s, L);
  if (!back_transform(r, L, words, &neg[1])) return false;
  store_signed(reinterpret_cast<uint32_t*>(ty), words, neg[0], ox);
  store_signed(reinterpret_cast<uint32_t*>(r), words, neg[1], oy);
  return true;
}

// Three arrays and room for one row's words: x is transformed twice, so
// that the spectrum of y can be dropped between the rows. Nine transforms.
static bool matvec_lean(const BigInt* const m[4], const BigInt* x, const BigInt* y,
                        BigInt* ox, BigInt* oy, int32_t L, int32_t words) {
  double* a = fft_work_get(3 * (size_t)L + (size_t)words / 2 + 1);
  double* b = a + L;
  double* c = b + L;
  uint32_t* row0 = reinterpret_cast<uint32_t*>(c + L);
  bool neg[2];
  signed_transform(x, L, a);
  signed_transform(m[0], L, b);
  pointwise_mul(b, a, L);
  signed_transform(y, L, a);
  signed_transform(m[1], L, c);
  pointwise_addmul(b, c, a, L);
  if (!back_transform(b, L, words, &neg[0])) return false;
  std::memcpy(row0, b, sizeof(uint32_t) * (size_t)words);
  signed_transform(m[3], L, c);
  pointwise_mul(c, a, L);
  signed_transform(x, L, a);
  signed_transform(m[2], L, b);
  pointwise_mul(b, a, L);
  pointwise_add(b, c, L);
  if (!back_transform(b, L, words, &neg[1])) return false;
  store_signed(row0, words, neg[0], ox);
  store_signed(reinterpret_cast<uint32_t*>(b), words, neg[1], oy);
  return true;
}

// Both rows are checked before either is written, so a failed check leaves
// the outputs (which may be the inputs) as they were.
bool big_mul_fft_matvec(const BigInt* const m[4], const BigInt* x, const BigInt* y, BigInt* ox,
                        BigInt* oy) {
  int32_t me = 0;
  for (int i = 0; i < 4; ++i) me = big_len(m[i]) > me ? big_len(m[i]) : me;
  int32_t ve = big_len(x) > big_len(y) ? big_len(x) : big_len(y);
  int32_t words = me + ve + 1;
  int32_t L = 2 * big_next_pow2(words);
  big_fft_prepare(L);
  bool ok = L > bigfft_matvec_lean_length ? matvec_lean(m, x, y, ox, oy, L, words)
                                          : matvec_wide(m, x, y, ox, oy, L, words);
  fft_work_done();
  return ok;
}
