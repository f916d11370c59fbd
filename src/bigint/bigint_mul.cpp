// Multiplication and squaring: signs, the choice of method by size,
// schoolbook and Karatsuba. The FFT methods live in bigint_mul_fft.cpp.
#include "bigint/bigint_mul.h"

#include <cstring>
#include <utility>

#include "bigint/bigint_impl.h"
#include "bigint/bigint_temp.h"

// Works on magnitudes and puts the sign back last, so the methods below never see a negative
// operand from here. The product replaces b, which needs room for the words of both operands.
void big_mul(const BigInt* a, BigInt* b) {
  if (a == b) {
    big_square(b);
    return;
  }
  if (a->sign_len == 0 || b->sign_len == 0) {
    b->sign_len = 0;
    return;
  }
  bool neg = (a->sign_len < 0) != (b->sign_len < 0);
  // The copy is a second record over a's own words, so the sign can be dropped without touching
  // the const operand.
  BigInt am = *a;
  am.sign_len = big_len(a);
  b->sign_len = big_len(b);
  big_mul_auto(&am, b);
  if (neg) b->sign_len = -b->sign_len;
}

void big_square(BigInt* a) {
  int32_t n = big_len(a);
  a->sign_len = n;
  if (n == 0) return;
  if (n < BIG_SQUARE_SCHOOLBOOK_LIMIT)
    big_square_schoolbook(a);
  else if (n < BIG_SQUARE_FFT_LIMIT)
    big_square_karatsuba(a);
  else
    big_square_fft(a);
}

void big_mul_uint(uint32_t v, BigInt* b) {
  assert(b->sign_len >= 0);
  if (v == 1) return;
  int32_t n = b->sign_len;
  if (v == 0 || n == 0) {
    b->sign_len = 0;
    return;
  }
  uint32_t* w = b->words;
  uint64_t carry = 0;
  for (int32_t i = 0; i < n; ++i) {
    // The largest case, (2^32-1)^2 + (2^32-1), stays below 2^64, so the carry always fits one
    // word.
    uint64_t t = (uint64_t)w[i] * v + carry;
    w[i] = (uint32_t)t;
    carry = t >> 32;
  }
  if (carry != 0) {
    big_assert_room(b, n + 1);
    w[n] = (uint32_t)carry;
    b->sign_len = n + 1;
  }
}

void big_mul_int(int32_t v, BigInt* b) {
  if (v == 1) return;
  uint32_t w;
  BigInt t{0, &w, 1};
  big_set_int(v, &t);
  big_mul(&t, b);
}

void big_mul_double(double x, BigInt* b) {
  uint32_t w[2];
  BigInt t{0, w, 2};
  big_set_double(x, &t);
  if (t.sign_len == 0 || b->sign_len == 0) {
    b->sign_len = 0;
    return;
  }
  big_mul_schoolbook(&t, b);
}

// Needs k below b's length. The upper part moves to a temporary first because a*b0 grows in place
// over b's words from k up.
void big_mul_split(const BigInt* a, BigInt* b, int32_t k) {
  int32_t na = big_len(a), nb = big_len(b);
  BigInt* hi = big_temp_get(nb - k + na);
  big_shift_right(32 * k, b, hi);
  b->sign_len = big_trim(b->words, k);
  big_mul_auto(a, hi);
  if (b->sign_len != 0) big_mul_auto(a, b);
  big_add_at_offset(hi, b, k);
  big_temp_release(1);
}

void big_mul_auto(const BigInt* a, BigInt* b) {
  int32_t na = big_len(a), nb = big_len(b);
  if (na == 0 || nb == 0) {
    b->sign_len = 0;
    return;
  }
  if (na < BIG_MUL_SCHOOLBOOK_LIMIT || nb < BIG_MUL_SCHOOLBOOK_LIMIT) {
    big_mul_schoolbook(a, b);
    return;
  }
  // Cuts a long b into pieces of a's length so that the products stay balanced: with na = 100 and
  // nb = 350, hi gets 250 words, then 150, then 50. Only b is cut; a much longer a goes on to the
  // choice below.
  if (2 * na <= nb + 2) {
    big_mul_split(a, b, na);
    return;
  }
  // Both lengths must lie in the same window for Karatsuba; every other pair that gets here goes
  // to the FFT.
  bool w1 = na >= BIG_KARATSUBA_WINDOW1_LO && na <= BIG_KARATSUBA_WINDOW1_HI &&
            nb >= BIG_KARATSUBA_WINDOW1_LO && nb <= BIG_KARATSUBA_WINDOW1_HI;
  bool w2 = na >= BIG_KARATSUBA_WINDOW2_LO && na <= BIG_KARATSUBA_WINDOW2_HI &&
            nb >= BIG_KARATSUBA_WINDOW2_LO && nb <= BIG_KARATSUBA_WINDOW2_HI;
  if (w1 || w2)
    big_mul_karatsuba(a, b);
  else
    big_mul_fft(a, b);
}

// ---------------------------------------------------------------------------
// Schoolbook.

void big_mul_schoolbook(const BigInt* a, BigInt* b) {
  int32_t na = big_len(a), nb = big_len(b);
  if (nb == 0) return;
  if (na == 0) {
    b->sign_len = 0;
    return;
  }
  if (na == 1 && a->words[0] == 1) return;
  big_assert_room(b, na + nb);
  // The rows overwrite b while its old words are still being read, so they are read from this
  // copy, also as x when a and b are the same record.
  BigInt* s = big_temp_get(nb);
  std::memcpy(s->words, b->words, sizeof(uint32_t) * (size_t)nb);
  // Row by row, the longer operand inside: out += x[j] * y << 32j.
  const uint32_t* x = a == b ? s->words : a->words;
  const uint32_t* y = s->words;
  int32_t nx = na, ny = nb;
  if (nx > ny) {
    std::swap(x, y);
    std::swap(nx, ny);
  }
  uint32_t* out = b->words;
  uint64_t carry = 0;
  // The first row stores instead of adding, so out needs no clearing; each later row likewise
  // stores its top carry in a word not yet written.
  for (int32_t i = 0; i < ny; ++i) {
    uint64_t t = (uint64_t)x[0] * y[i] + carry;
    out[i] = (uint32_t)t;
    carry = t >> 32;
  }
  out[ny] = (uint32_t)carry;
  for (int32_t j = 1; j < nx; ++j) {
    uint64_t xj = x[j];
    uint32_t* o = out + j;
    carry = 0;
    for (int32_t i = 0; i < ny; ++i) {
      // (2^32-1)^2 + 2(2^32-1) is exactly 2^64-1, so this sum cannot overflow.
      uint64_t t = xj * y[i] + o[i] + carry;
      o[i] = (uint32_t)t;
      carry = t >> 32;
    }
    o[ny] = (uint32_t)carry;
  }
  b->sign_len = out[na + nb - 1] != 0 ? na + nb : na + nb - 1;
  big_temp_release(1);
}

// Builds the square column by column. Each product with j < i - j is summed once and doubled, and
// even columns add the middle square: for n = 3, column 2 is 2*x0*x2 + x1^2.
void big_square_schoolbook(BigInt* a) {
  int32_t n = big_len(a);
  if (n == 0) return;
  big_assert_room(a, 2 * n - 1);
  BigInt* r = big_temp_get(n);
  std::memcpy(r->words, a->words, sizeof(uint32_t) * (size_t)n);
  const uint32_t* x = r->words;
  uint32_t* out = a->words;
  unsigned __int128 acc = 0;
  for (int32_t i = 0; i <= 2 * n - 2; ++i) {
    int32_t jlo = i - (n - 1) > 0 ? i - (n - 1) : 0;
    // A column can add up many 64-bit products, hence the 128-bit sums.
    unsigned __int128 cross = 0;
    for (int32_t j = jlo; j < i - j; ++j) cross += (uint64_t)x[j] * x[i - j];
    acc += cross << 1;
    if ((i & 1) == 0) acc += (uint64_t)x[i / 2] * x[i / 2];
    out[i] = (uint32_t)acc;
    acc >>= 32;
  }
  int32_t len = 2 * n - 1;
  if ((uint32_t)acc != 0) {
    big_assert_room(a, len + 1);
    out[len++] = (uint32_t)acc;
  }
  a->sign_len = len;
  big_temp_release(1);
}

// ---------------------------------------------------------------------------
// Karatsuba. x = x1*B^h + x0, y = y1*B^h + y0 (B = 2^32):
//   y words:  [ x1*y1 from 2h ........ | x0*y0 from 0 ]
//   plus      (x0 + x1)(y0 + y1) - x0*y0 - x1*y1 added from word h.

static void kara_part(const BigInt* a, BigInt* b) {
  // The halves can differ in length or be empty; the schoolbook routine takes those cases.
  if (big_len(a) > 42 && big_len(b) > 42)
    big_mul_karatsuba(a, b);
  else
    big_mul_schoolbook(a, b);
}

void big_mul_karatsuba(const BigInt* x, BigInt* y) {
  int32_t na = big_len(x), nb = big_len(y);
  if (na == 0 || nb == 0) {
    y->sign_len = 0;
    return;
  }
  big_assert_room(y, na + nb);
  // Half the average length: na = 50 and nb = 60 give h = 28, so x splits 28 + 22 and y splits 28
  // + 32.
  int32_t h = (na + nb + 2) / 4;
  BigInt x0 = big_view(x, 0, na < h ? na : h);
  BigInt x1 = big_view(x, h, na > h ? na - h : 0);
  // y1 needs its own memory because x0*y0 grows in place up to word 2h, over y's upper half.
  BigInt* y1 = big_temp_get((nb > h ? nb - h : 0) + (na > h ? na - h : 0) + 1);
  big_shift_right(32 * h, y, y1);
  BigInt y0 = big_view(y, 0, nb < h ? nb : h);
  BigInt* s = big_temp_get(na + nb);
  BigInt* t = big_temp_get(na + nb + 1);
  // Both sums must be formed before the products below replace y0 and y1.
  big_copy(&x0, s);
  big_add_magnitude(&x1, s);
  big_copy(&y0, t);
  big_add_magnitude(y1, t);

  kara_part(&x0, &y0);
  kara_part(&x1, y1);
  kara_part(s, t);
  // What remains is x0*y1 + x1*y0, which is never negative, so plain magnitude subtraction is
  // enough.
  big_sub_magnitude(&y0, t);
  big_sub_magnitude(y1, t);

  uint32_t* w = y->words;
  int32_t n0 = y0.sign_len;
  int32_t top;
  if (y1->sign_len != 0) {
    std::memcpy(w + 2 * h, y1->words, sizeof(uint32_t) * (size_t)y1->sign_len);
    // Words between the end of x0*y0 and 2h still hold old data and would corrupt the sum.
    if (n0 < 2 * h) std::memset(w + n0, 0, sizeof(uint32_t) * (size_t)(2 * h - n0));
    top = 2 * h + y1->sign_len;
  } else {
    // With no upper product, only the words below h need clearing; the middle term is then added
    // from h.
    if (n0 < h) std::memset(w + n0, 0, sizeof(uint32_t) * (size_t)(h - n0));
    top = n0 > h ? n0 : h;
  }
  y->sign_len = top;
  big_add_at_offset(t, y, h);
  big_temp_release(3);
}

static void kara_square_part(BigInt* a) {
  if (big_len(a) >= BIG_SQUARE_SCHOOLBOOK_LIMIT)
    big_square_karatsuba(a);
  else
    big_square_schoolbook(a);
}

// x = x1*B^h + x0: x0^2 grows in place in the low 2h words, x1 is moved up
// to word 2h and squared there; 2*x0*x1 = (x0+x1)^2 - x0^2 - x1^2 is added
// from word h.
void big_square_karatsuba(BigInt* x) {
  int32_t n = big_len(x);
  if (n == 0) return;
  big_assert_room(x, 2 * n);
  // Rounding up keeps x1 no longer than x0: n = 7 gives h = 4, x1 moves to words 8..10 and its
  // square ends within 14 = 2n words.
  int32_t h = (n + 1) / 2;
  uint32_t* w = x->words;
  std::memmove(w + 2 * h, w + h, sizeof(uint32_t) * (size_t)(n - h));
  BigInt x0 = big_view(x, 0, h);
  BigInt x1 = big_view(x, 2 * h, n - h);
  // x0 + x1 can take h + 1 words, so its square can take 2h + 2.
  BigInt* s = big_temp_get(2 * h + 3);
  big_copy(&x0, s);
  big_add_magnitude(&x1, s);
  kara_square_part(&x0);
  kara_square_part(&x1);
  kara_square_part(s);
  big_sub_magnitude(&x0, s);
  big_sub_magnitude(&x1, s);
  int32_t n0 = x0.sign_len;
  if (n0 < 2 * h) std::memset(w + n0, 0, sizeof(uint32_t) * (size_t)(2 * h - n0));
  x->sign_len = 2 * h + x1.sign_len;
  big_add_at_offset(s, x, h);
  big_temp_release(1);
}
