// Division (float estimate, word-block long division, Newton reciprocal with
// a cache of the last large divisor), the non-negative remainder, powers.
#include "bigint/bigint_div.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bigint/bigint_impl.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"

BigInt* cached_divisor = nullptr;
BigInt* cached_reciprocal = nullptr;

// Divisors below this many words take the plain Newton iteration at full
// precision; larger ones double the precision from a reciprocal of their top
// half.
static constexpr int32_t RECIP_DOUBLING_WORDS = 40;

void big_div_release_cache() {
  std::free(cached_divisor);
  std::free(cached_reciprocal);
  cached_divisor = nullptr;
  cached_reciprocal = nullptr;
}

// Top three words of w[0..n) as a double.
static double top_value(const uint32_t* w, int32_t n) {
  double v = 0;
  for (int32_t i = n - 1; i >= 0 && i >= n - 3; --i) v = v * 4294967296.0 + w[i];
  return v;
}

// A = bit length of d - 1 (d > 0).
static int32_t recip_exponent(const BigInt* d) {
  int32_t n = big_len(d);
  int32_t bits = big_bit_length(d);
  // d - 1 has the same bit length unless d is a power of two.
  bool pow2 = (d->words[n - 1] & (d->words[n - 1] - 1)) == 0;
  for (int32_t i = 0; pow2 && i < n - 1; ++i) pow2 = d->words[i] == 0;
  return pow2 ? bits - 1 : bits;
}

// x = 2^bits.
static void set_pow2(int32_t bits, BigInt* x) {
  big_set_uint(1, x);
  big_shift_left(bits, x);
}

// Fixes x to floor(2^(2A)/d) from a value within a few units of it.
static void recip_correct(const BigInt* d, int32_t A, BigInt* x, BigInt* q) {
  set_pow2(2 * A, q);
  BigInt* t = big_temp_get(big_len(d) + big_len(x) + 1);
  big_copy(x, t);
  big_mul(d, t);
  big_sub(t, q);  // q = 2^(2A) - d*x
  big_temp_release(1);
  while (q->sign_len < 0) {
    big_add_int(-1, x);
    big_add(d, q);
  }
  while (big_compare(q, d) >= 0) {
    big_add_int(1, x);
    big_sub(d, q);
  }
}

static void recip_newton(const BigInt* d, int32_t A, BigInt* x) {
  int32_t nd = big_len(d);
  BigInt* old = big_temp_get(2 * nd + 3);
  BigInt* q = big_temp_get(2 * nd + 3);
  set_pow2(A, x);
  for (;;) {
    big_copy(x, old);
    big_copy(x, q);
    big_square(q);
    if (A > 0) big_shift_right(A, q, q);
    big_mul(d, q);
    if (A > 0) big_shift_right(A, q, q);
    big_add(x, x);
    big_sub(q, x);
    if (big_compare(x, old) <= 0) break;
  }
  recip_correct(d, A, x, q);
  big_temp_release(2);
}

// x = floor(2^(2A)/d) or a little less, for d in (2^(A-1), 2^A]: from the
// reciprocal xh of dh = ceil(d / 2^s) (about half as long; xh*2^s is never
// above 2^(2A)/d), one Newton step from below,
//   x = xh*2^s + floor(xh*2^s * (2^(2A) - d*xh*2^s) / 2^(2A)),
// which squares the relative error; s keeps 8 guard bits.
static void recip_doubling(const BigInt* d, int32_t A, BigInt* x) {
  int32_t nd = big_len(d);
  if (nd < RECIP_DOUBLING_WORDS) {
    recip_newton(d, A, x);
    return;
  }
  int32_t s = A / 2 - 8;
  BigInt* dh = big_temp_get(nd + 1);
  big_shift_right(s, d, dh);
  bool rest = false;
  for (int32_t i = 0; i < s / 32 && !rest; ++i) rest = d->words[i] != 0;
  if (!rest && s % 32 != 0) rest = (d->words[s / 32] & ((1u << (s % 32)) - 1)) != 0;
  if (rest) big_add_uint(1, dh);
  int32_t Ah = A - s;
  assert(recip_exponent(dh) == Ah);
  recip_doubling(dh, Ah, x);  // xh
  // e = 2^(2A) - d*xh*2^s >= 0
  BigInt* e = big_temp_get(2 * nd + 3);
  BigInt* t = big_temp_get(2 * nd + 3);
  big_copy(x, t);
  big_mul(d, t);
  big_shift_left(s, t);
  set_pow2(2 * A, e);
  big_sub(t, e);
  assert(e->sign_len >= 0);
  // Only e's words above A - 32 bits matter: the rest adds below 2^-31.
  int32_t k = 32 * ((A - 32) / 32);
  big_shift_right(k, e, e);
  big_mul(x, e);
  big_shift_right(2 * A - s - k, e, e);
  big_shift_left(s, x);
  big_add(e, x);
  big_temp_release(3);
}

void big_reciprocal(const BigInt* d, BigInt* x) {
  int32_t A = recip_exponent(d);
  recip_doubling(d, A, x);
}

void big_divmod_reciprocal(const BigInt* d, const BigInt* x, BigInt* b) {
  int32_t a = big_bit_length(x);
  bool neg = b->sign_len < 0;
  b->sign_len = big_len(b);
  int32_t nb = b->sign_len, nx = big_len(x);
  BigInt* Q = big_temp_get(nb + nx + 1);
  BigInt* t = big_temp_get(nb + nx + 1);
  Q->sign_len = 0;
  // t = (b*x) >> (2a - 2), from b's words above a - 1 - 64 bits only: the
  // estimate stays at most the quotient and falls short by a few units at
  // most, which the loop takes up.
  int32_t drop = (a - 1 - 64) / 32;
  if (drop < 0) drop = 0;
  while (big_compare(b, d) >= 0) {
    int32_t from = drop < big_len(b) ? drop : big_len(b);
    BigInt top = big_view(b, from, big_len(b) - from);
    big_copy(&top, t);
    big_mul(x, t);
    int32_t sh = 2 * a - 2 - 32 * from;
    if (sh > 0) big_shift_right(sh, t, t);
    if (t->sign_len == 0) {
      big_sub(d, b);
      big_add_uint(1, Q);
      continue;
    }
    big_add(t, Q);
    big_mul(d, t);
    big_sub(t, b);
    assert(b->sign_len >= 0);
  }
  big_copy(Q, b);
  if (neg) b->sign_len = -b->sign_len;
  big_temp_release(2);
}

static void div_by_reciprocal(const BigInt* d, BigInt* b) {
  int32_t nd = big_len(d);
  if (nd < BIG_DIV_CACHE_WORDS) {
    BigInt* x = big_temp_get(2 * nd + 3);
    big_reciprocal(d, x);
    big_divmod_reciprocal(d, x, b);
    big_temp_release(1);
    return;
  }
  if (!cached_reciprocal || big_compare(d, cached_divisor) != 0) {
    big_div_release_cache();
    big_temp_register_cache(big_div_release_cache);
    cached_reciprocal = big_new(2 * (nd + 3));
    cached_divisor = big_new(2 * nd);
    big_copy(d, cached_divisor);
    big_reciprocal(d, cached_reciprocal);
  }
  big_divmod_reciprocal(d, cached_reciprocal, b);
}

void big_div(const BigInt* d, BigInt* b) {
  int32_t nd = big_len(d), nb = big_len(b);
  assert(d->sign_len > 0);
  if (nd == 1 && d->words[0] == 1) return;
  if (nb < nd) {
    b->sign_len = 0;
    return;
  }
  bool neg = b->sign_len < 0;
  if (nb - nd <= 1) {
    double B = top_value(b->words, nb);
    if (nb > nd && nb > 3) B *= 4294967296.0;
    double D = top_value(d->words, nd);
    double ratio = B / D;
    double frac = ratio - std::floor(ratio);
    if (ratio < 4294967295.0 &&
        (nb == 1 || (frac >= 0x1p-19 && frac <= 1 - 0x1p-19))) {
      uint32_t q = (uint32_t)ratio;
      b->words[0] = q;
      b->sign_len = q == 0 ? 0 : (neg ? -1 : 1);
      return;
    }
  }
  if (nb > 2 * nd) {
    // Word-block long division: the top view holds nd..2nd-1 words, each
    // following block brings the next nd words of the dividend down.
    b->sign_len = nb;
    int32_t k = nb / nd - 1;
    uint32_t* w = b->words;
    BigInt* r = big_temp_get(2 * nd + 2);
    BigInt* q = big_temp_get(2 * nd + 2);
    BigInt top = big_view(b, k * nd, nb - k * nd);
    big_copy(&top, r);
    big_div(d, &top);
    int32_t used = k * nd + top.sign_len;
    std::memset(w + used, 0, sizeof(uint32_t) * (size_t)(nb - used));
    big_copy(&top, q);
    big_mul(d, q);
    big_sub(q, r);
    for (int32_t i = k - 1; i >= 0; --i) {
      uint32_t* blk = w + i * nd;
      if (r->sign_len == 0) {
        std::memcpy(r->words, blk, sizeof(uint32_t) * (size_t)nd);
        r->sign_len = big_trim(r->words, nd);
      } else {
        big_shift_left(32 * nd, r);
        std::memcpy(r->words, blk, sizeof(uint32_t) * (size_t)nd);
      }
      big_copy(r, q);
      big_div(d, q);
      std::memset(blk, 0, sizeof(uint32_t) * (size_t)nd);
      std::memcpy(blk, q->words, sizeof(uint32_t) * (size_t)big_len(q));
      big_mul(d, q);
      big_sub(q, r);
    }
    int32_t len = big_trim(w, nb);
    b->sign_len = neg ? -len : len;
    big_temp_release(2);
    return;
  }
  div_by_reciprocal(d, b);
}

void big_mod(const BigInt* m, BigInt* b) {
  int32_t nb = big_len(b);
  BigInt* r = big_temp_get(nb + big_len(m) + 2);
  big_copy(b, r);
  big_div(m, r);
  big_mul(m, r);
  big_sub(r, b);
  if (b->sign_len < 0) big_add(m, b);
  big_temp_release(1);
}

void big_pow_int(BigInt* b, int32_t e) {
  if (b->sign_len == 1 && b->words[0] == 2) {
    set_pow2(e, b);
    return;
  }
  uint32_t w = (uint32_t)e;
  BigInt ev{1, &w, 1};
  big_pow(b, &ev);
}

// Bits of e below its top bit, from the top down.
template <class F>
static void for_each_lower_bit(const BigInt* e, F f) {
  int32_t bits = big_bit_length(e);
  for (int32_t i = bits - 2; i >= 0; --i) f((e->words[i / 32] >> (i % 32)) & 1);
}

void big_pow(BigInt* b, const BigInt* e) {
  BigInt* c = big_temp_get(2 * big_len(b) + 1);
  big_copy(b, c);
  for_each_lower_bit(e, [&](uint32_t bit) {
    big_square(b);
    if (bit) big_mul(c, b);
  });
  big_temp_release(1);
}

void big_powmod(BigInt* b, const BigInt* e, const BigInt* m) {
  int32_t nm = big_len(m), nb = big_len(b);
  int32_t room = 2 * (nm > nb ? nm : nb) + 2;
  BigInt* r = big_temp_get(room);
  big_copy(b, r);
  for_each_lower_bit(e, [&](uint32_t bit) {
    big_square(r);
    big_mod(m, r);
    if (bit) {
      big_mul(b, r);
      big_mod(m, r);
    }
  });
  big_copy(r, b);
  big_temp_release(1);
}

void big_powmod_int(BigInt* b, int32_t e, const BigInt* m) {
  uint32_t w = (uint32_t)e;
  BigInt ev{1, &w, 1};
  big_powmod(b, &ev, m);
}
