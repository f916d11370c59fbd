// GCD and modular inverse: the exact-integer Lehmer step, the Lehmer/Euclid
// loop, the half-GCD with cofactor matrices, and the stoppable drivers.
#include "bigint/bigint_gcd.h"

#include <initializer_list>
#include <utility>

#include "bigint/bigint_div.h"
#include "bigint/bigint_impl.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"

int (*bigint_stop_callback)(void) = nullptr;
uint32_t lehmer_matrix[4];
int32_t lehmer_parity;

int big_gcd(const BigInt* a, BigInt* b) { return big_gcd_core(a, b, 0); }
int big_gcd_stoppable(const BigInt* a, BigInt* b) { return big_gcd_core(a, b, 1); }
int big_invert(const BigInt* m, BigInt* a) { return big_invert_core(m, a, 0); }
int big_invert_stoppable(const BigInt* m, BigInt* a) { return big_invert_core(m, a, 1); }

namespace {

inline bool is_one(const BigInt* a) { return a->sign_len == 1 && a->words[0] == 1; }

inline void swap_records(BigInt* a, BigInt* b) {
  BigInt t = *a;
  *a = *b;
  *b = t;
}

inline bool stop_now(int stoppable) {
  return stoppable && bigint_stop_callback && bigint_stop_callback() != 0;
}

// A matrix of four temporaries of n words each, set to the identity.
CofactorMatrix identity_matrix(int32_t n) {
  CofactorMatrix m;
  m.m00 = big_temp_get(n);
  m.m01 = big_temp_get(n);
  m.m10 = big_temp_get(n);
  m.m11 = big_temp_get(n);
  big_set_uint(1, m.m00);
  m.m01->sign_len = 0;
  m.m10->sign_len = 0;
  big_set_uint(1, m.m11);
  return m;
}

// Words of the largest entry of a matrix.
int32_t matrix_words(const CofactorMatrix& m) {
  int32_t n = big_len(m.m00);
  for (const BigInt* e : {m.m01, m.m10, m.m11})
    if (big_len(e) > n) n = big_len(e);
  return n;
}

void negate_row(CofactorMatrix* m, int row) {
  BigInt* a = row == 0 ? m->m00 : m->m10;
  BigInt* b = row == 0 ? m->m01 : m->m11;
  a->sign_len = -a->sign_len;
  b->sign_len = -b->sign_len;
}

void swap_rows(CofactorMatrix* m) {
  swap_records(m->m00, m->m10);
  swap_records(m->m01, m->m11);
}

// d = a*b + c*e (signed).
void dot2(const BigInt* a, const BigInt* b, const BigInt* c, const BigInt* e, BigInt* d,
          BigInt* t) {
  big_copy(b, d);
  big_mul(a, d);
  big_copy(e, t);
  big_mul(c, t);
  big_add(t, d);
}

// Makes both numbers non-negative (negating the matrix row with them) and
// x >= y (exchanging the rows with them). The matrix stays unimodular, so
// the pair keeps its gcd and the cofactor relation whatever steps were taken.
void fix_pair(BigInt* x, BigInt* y, CofactorMatrix* m) {
  if (x->sign_len < 0) {
    x->sign_len = -x->sign_len;
    if (m) negate_row(m, 0);
  }
  if (y->sign_len < 0) {
    y->sign_len = -y->sign_len;
    if (m) negate_row(m, 1);
  }
  if (big_compare(x, y) < 0) {
    swap_records(x, y);
    if (m) swap_rows(m);
  }
}

// (u, v) = (a*u + b*v, c*u + d*v) for one column of a cofactor matrix and
// one-word signed coefficients, word by word in exact signed sums.
void combine_column(int64_t a, int64_t b, int64_t c, int64_t d, BigInt* u, BigInt* v) {
  int32_t nu = big_len(u), nv = big_len(v);
  if (nu == 0 && nv == 0) return;
  int32_t n = (nu > nv ? nu : nv) + 2;
  BigInt* tu = big_temp_get(n);
  BigInt* tv = big_temp_get(n);
  int64_t su = u->sign_len < 0 ? -1 : 1, sv = v->sign_len < 0 ? -1 : 1;
  int64_t ca = a * su, cb = b * sv, cc = c * su, cd = d * sv;
  __int128 x = 0, y = 0;
  for (int32_t i = 0; i < n; ++i) {
    int64_t ui = i < nu ? u->words[i] : 0, vi = i < nv ? v->words[i] : 0;
    x += (__int128)ca * ui + (__int128)cb * vi;
    y += (__int128)cc * ui + (__int128)cd * vi;
    tu->words[i] = (uint32_t)x;
    tv->words[i] = (uint32_t)y;
    x >>= 32;
    y >>= 32;
  }
  for (auto [t, neg] : {std::pair<BigInt*, bool>{tu, x < 0}, {tv, y < 0}}) {
    if (neg) {  // two's complement to magnitude
      uint64_t carry = 1;
      for (int32_t i = 0; i < n; ++i) {
        carry += (uint32_t)~t->words[i];
        t->words[i] = (uint32_t)carry;
        carry >>= 32;
      }
    }
    int32_t len = big_trim(t->words, n);
    t->sign_len = neg ? -len : len;
  }
  big_copy(tu, u);
  big_copy(tv, v);
  big_temp_release(2);
}

}  // namespace

// Operands from this many words on take the shared-transform products.
static constexpr int32_t HGCD_FFT_WORDS = 96;

static int32_t min_len(const BigInt* const* v, int count) {
  int32_t n = big_len(v[0]);
  for (int i = 1; i < count; ++i) n = big_len(v[i]) < n ? big_len(v[i]) : n;
  return n;
}

// (ox, oy) = N*(x, y); outputs may be the inputs. The ordinary products
// and their temporaries serve only when the shared transforms cannot.
static void matvec(const CofactorMatrix* n, const BigInt* x, const BigInt* y, BigInt* ox,
                   BigInt* oy) {
  if (x->sign_len == 0 && y->sign_len == 0) {  // the inverse's unused column
    ox->sign_len = 0;
    oy->sign_len = 0;
    return;
  }
  const BigInt* e[4] = {n->m00, n->m01, n->m10, n->m11};
  const BigInt* v[2] = {x, y};
  if (min_len(e, 4) >= HGCD_FFT_WORDS && min_len(v, 2) >= HGCD_FFT_WORDS &&
      big_mul_fft_matvec(e, x, y, ox, oy))
    return;
  int32_t room = matrix_words(*n) + (big_len(x) > big_len(y) ? big_len(x) : big_len(y)) + 2;
  BigInt* t0 = big_temp_get(room);
  BigInt* t1 = big_temp_get(room);
  BigInt* t2 = big_temp_get(room);
  dot2(n->m00, x, n->m01, y, t0, t2);
  dot2(n->m10, x, n->m11, y, t1, t2);
  big_copy(t0, ox);
  big_copy(t1, oy);
  big_temp_release(3);
}

// M = N*M.
static void big_hgcd_matmul(const CofactorMatrix* n, CofactorMatrix* m) {
  matvec(n, m->m00, m->m10, m->m00, m->m10);
  matvec(n, m->m01, m->m11, m->m01, m->m11);
}

// (tx, ty) = M*(x, y); the outputs may be the records x and y view.
static void big_hgcd_apply(const CofactorMatrix* m, const BigInt* x, const BigInt* y,
                           BigInt* tx, BigInt* ty) {
  matvec(m, x, y, tx, ty);
}

void big_add_shifted(int32_t k, const BigInt* e, BigInt* h) {
  if (e->sign_len == 0) return;
  int32_t nh = big_len(h), ne = big_len(e);
  if (h->sign_len >= 0) {
    big_add_at_offset(e, h, k);
    return;
  }
  // h < 0: compare |h| with e*2^(32k) on the words from k up.
  int cmp;
  if (nh <= k) {
    cmp = -1;
  } else {
    BigInt hi = big_view(h, k, nh - k);
    cmp = big_compare(&hi, e);
  }
  h->sign_len = nh;
  if (cmp >= 0) {
    BigInt view = big_view(h, k, nh - k);
    big_sub_magnitude(e, &view);
    int32_t len = big_trim(h->words, nh);
    h->sign_len = -len;
  } else {
    big_assert_room(h, ne + k);
    big_rsub_magnitude(e, h, k);
  }
}

void big_cofactor_update(const BigInt* q, CofactorMatrix* m) {
  int32_t room = big_len(q) + matrix_words(*m) + 2;
  BigInt* t = big_temp_get(room);
  big_copy(m->m10, t);
  big_mul(q, t);
  big_sub(t, m->m00);
  big_copy(m->m11, t);
  big_mul(q, t);
  big_sub(t, m->m01);
  swap_rows(m);
  big_temp_release(1);
}

void big_gcd_euclid_step(BigInt* x, BigInt* y, CofactorMatrix* matrix) {
  int32_t nx = big_len(x);
  BigInt* q = big_temp_get(nx + 2);
  BigInt* t = big_temp_get(nx + 2);
  big_copy(x, q);
  big_div(y, q);
  if (matrix) big_cofactor_update(q, matrix);
  big_copy(y, t);
  big_mul(q, t);
  big_sub(t, x);
  swap_records(x, y);
  big_temp_release(2);
}

// The Lehmer step in exact integer arithmetic: A and B are the leading 64
// bits of a and b (b aligned to a); c0..c3 bound how far the true quotients
// can be from those of A and B.
int big_lehmer_step(const uint32_t* a, const uint32_t* b, int32_t na, int32_t nb) {
  int32_t n = na;
  auto bw = [&](int32_t i) -> uint64_t { return i >= 0 && i < nb ? b[i] : 0; };
  uint64_t A, B;
  if (n == 1) {
    A = a[0];
    B = bw(0);
  } else {
    A = ((uint64_t)a[n - 1] << 32) | a[n - 2];
    B = (bw(n - 1) << 32) | bw(n - 2);
    if (n > 2) {
      int sh = __builtin_clz(a[n - 1]);
      if (sh != 0) {
        A = (A << sh) | (a[n - 3] >> (32 - sh));
        B = (B << sh) | (bw(n - 3) >> (32 - sh));
      }
    }
  }
  const __int128 LIMIT = (__int128)1 << 32;
  __int128 c0 = 1, c1 = 0, c2 = 0, c3 = 1;
  int parity;
  if (n <= 2) {
    // A and B are the whole numbers: exact Euclid steps.
    int steps = 0;
    uint64_t x = A, y = B;
    while (y != 0) {
      uint64_t q = x / y;
      if ((__int128)q * c0 + c1 >= LIMIT) break;
      uint64_t r = x - q * y;
      x = y;
      y = r;
      __int128 n0 = q * c0 + c1, n2 = c3 + q * c2;
      c1 = c0;
      c0 = n0;
      c3 = c2;
      c2 = n2;
      ++steps;
    }
    parity = steps & 1;
    lehmer_matrix[0] = (uint32_t)c3;
    lehmer_matrix[1] = (uint32_t)c1;
    lehmer_matrix[2] = (uint32_t)c2;
    lehmer_matrix[3] = (uint32_t)c0;
    lehmer_parity = parity;
    return parity == 0 && c1 == 0 ? 0 : 1;
  }
  // Quotients of non-negative values below 2^64 divide in 64 bits.
  auto quot = [](__int128 num, __int128 den) -> __int128 {
    if (num < ((__int128)1 << 64) && den < ((__int128)1 << 64))
      return (__int128)((uint64_t)num / (uint64_t)den);
    return num / den;
  };
  __int128 X = A, Y = B;
  for (;;) {
    // First half: a quotient of X by Y valid over the whole interval.
    __int128 num = X - c1, den = Y + c0;
    if (num < 0) { parity = 0; break; }
    __int128 q = quot(num, den);
    if ((q + 1) * (Y - c2) - X <= c3 || q * c0 + c1 >= LIMIT) { parity = 0; break; }
    c1 = q * c0 + c1;
    c3 = c3 + q * c2;
    X -= q * Y;
    // Second half: Y by X.
    num = Y - c2;
    den = X + c3;
    if (num < 0) { parity = 1; break; }
    q = quot(num, den);
    if ((q + 1) * (X - c1) - Y <= c0 || q * c1 + c0 >= LIMIT) { parity = 1; break; }
    c0 = q * c1 + c0;
    c2 = c2 + q * c3;
    Y -= q * X;
  }
  assert(c0 < LIMIT && c1 < LIMIT && c2 < LIMIT && c3 < LIMIT);
  if (parity == 0) {
    lehmer_matrix[0] = (uint32_t)c3;
    lehmer_matrix[1] = (uint32_t)c1;
    lehmer_matrix[2] = (uint32_t)c2;
    lehmer_matrix[3] = (uint32_t)c0;
  } else {
    lehmer_matrix[0] = (uint32_t)c2;
    lehmer_matrix[1] = (uint32_t)c0;
    lehmer_matrix[2] = (uint32_t)c3;
    lehmer_matrix[3] = (uint32_t)c1;
  }
  lehmer_parity = parity;
  return parity == 0 && c1 == 0 ? 0 : 1;
}

int big_gcd_lehmer(BigInt* x, BigInt* y, CofactorMatrix* matrix) {
  int32_t nx = big_len(x), ny = big_len(y);
  if (!big_lehmer_step(x->words, y->words, nx, ny)) return 0;
  const int64_t m0 = lehmer_matrix[0], m1 = lehmer_matrix[1], m2 = lehmer_matrix[2],
                m3 = lehmer_matrix[3];
  // New x = sx*x + tx*y, new y = sy*x + ty*y.
  int64_t sx, tx, sy, ty;
  if (lehmer_parity == 0) {
    sx = m0; tx = -m1; sy = -m2; ty = m3;
  } else {
    sx = -m0; tx = m1; sy = m2; ty = -m3;
  }
  if (matrix) {
    // M = S*M, one column at a time.
    combine_column(sx, tx, sy, ty, matrix->m00, matrix->m10);
    combine_column(sx, tx, sy, ty, matrix->m01, matrix->m11);
  }
  // Both combinations word by word over all of x's words, in exact signed
  // sums; the results of a sound step are non-negative and fit.
  uint32_t* xw = x->words;
  uint32_t* yw = y->words;
  __int128 ax = 0, ay = 0;
  for (int32_t i = 0; i < nx; ++i) {
    int64_t xi = xw[i], yi = i < ny ? yw[i] : 0;
    ax += (__int128)sx * xi + (__int128)tx * yi;
    ay += (__int128)sy * xi + (__int128)ty * yi;
    big_assert_room(y, i + 1);
    xw[i] = (uint32_t)ax;
    yw[i] = (uint32_t)ay;
    ax >>= 32;
    ay >>= 32;
  }
  assert(ax == 0 && ay == 0);
  x->sign_len = big_trim(xw, nx);
  y->sign_len = big_trim(yw, nx);
  return 1;
}

int big_gcd_loop(BigInt* x, BigInt* y, CofactorMatrix* matrix, int stoppable) {
  while (y->sign_len > 0) {
    if (stop_now(stoppable)) return 0;
    int32_t nx = big_len(x), ny = big_len(y);
    if (nx == ny || (nx == ny + 1 && x->words[nx - 1] < y->words[ny - 1])) {
      if (big_gcd_lehmer(x, y, matrix)) continue;
    }
    big_gcd_euclid_step(x, y, matrix);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Half-GCD.

// Words of the longest entry of R, one more when its top bit is set. In a
// reduction of x >= y this is m11; after fix_pair exchanged the rows it is
// the other row, and measuring every entry keeps the bound below sound.
static int32_t reduction_size(const CofactorMatrix& r) {
  const BigInt* top = r.m00;
  for (const BigInt* e : {r.m01, r.m10, r.m11})
    if (big_len(e) > big_len(top)) top = e;
  int32_t n = big_len(top);
  return n > 0 && (top->words[n - 1] & 0x80000000u) ? n + 1 : n;
}

// Room of each entry of a matrix that reduces a pair of n words: the steps
// stop once reduction_size + the length gap passes d = (n - 1)/2, a step
// adds at most the gap and a word, and the two halves of the large case
// add up to d + 2 words at most.
static int32_t reduction_room(int32_t n) { return n / 2 + 8; }

// Reduces x >= y >= 0 by the steps that the words from k up determine; x
// and y take the reduction in full and M (when given) = R*M. With fresh, M
// is an identity with room for reduction_room(|x| - k) and takes R
// directly. *progress tells whether any step was taken. Returns 0 on a stop.
static int hgcd_step(int32_t k, BigInt* x, BigInt* y, CofactorMatrix* m, bool fresh,
                     int stoppable, bool* progress);

int big_hgcd_step(int32_t k, BigInt* x, BigInt* y, CofactorMatrix* m, int stoppable) {
  bool progress;
  return hgcd_step(k, x, y, m, false, stoppable, &progress);
}

static int hgcd_step(int32_t k, BigInt* x, BigInt* y, CofactorMatrix* m, bool fresh,
                     int stoppable, bool* progress) {
  *progress = false;
  int32_t nx = big_len(x), ny = big_len(y);
  if (k >= ny) return 1;
  bool own = !(fresh && m);
  CofactorMatrix r = own ? identity_matrix(reduction_room(nx - k)) : *m;
  if (k > 0) {
    // Reduce the parts above word k in place, through views; the low words
    // wait below them. Then carry the reduction to the whole numbers:
    // R*(x, y) = R*(low parts) + (reduced high parts)*2^(32k).
    BigInt xv = big_view(x, k, nx - k), yv = big_view(y, k, ny - k);
    bool inner;
    if (!hgcd_step(0, &xv, &yv, &r, true, stoppable, &inner)) return 0;
    if (inner) {
      *progress = true;
      // The views may have exchanged their memory; either way they hold the
      // reduced parts, which leave before the products overwrite them.
      BigInt* xh = big_temp_get(big_len(&xv) + 1);
      BigInt* yh = big_temp_get(big_len(&yv) + 1);
      big_copy(&xv, xh);
      big_copy(&yv, yh);
      x->sign_len = big_trim(x->words, k);
      y->sign_len = big_trim(y->words, k);
      big_hgcd_apply(&r, x, y, x, y);
      big_add_shifted(k, xh, x);
      big_add_shifted(k, yh, y);
      fix_pair(x, y, &r);
      big_temp_release(2);
    }
  } else {
    int32_t d = (ny - 1) / 2;
    if (d > 24 && nx - ny <= d / 2) {
      if (stop_now(stoppable)) return 0;
      bool p1 = false, p2 = false;
      if (!hgcd_step(ny - 2 * (d / 2) - 1, x, y, &r, true, stoppable, &p1)) return 0;
      int32_t h = d - reduction_size(r);
      int32_t lim = (big_len(y) - 1) / 2;
      if (h > lim) h = lim;
      if (h > 0 && y->sign_len > 0) {
        if (!hgcd_step(big_len(y) - 2 * h - 1, x, y, &r, false, stoppable, &p2)) return 0;
      }
      *progress = p1 || p2;
    } else {
      while (y->sign_len > 0) {
        int32_t lx = big_len(x), ly = big_len(y);
        int32_t s = lx - ly + (x->words[lx - 1] >= y->words[ly - 1] ? 1 : 0);
        if (s + reduction_size(r) > d) break;
        *progress = true;
        if (s <= 1 && big_gcd_lehmer(x, y, &r)) continue;
        big_gcd_euclid_step(x, y, &r);
      }
    }
  }
  if (own) {
    if (*progress && m) big_hgcd_matmul(&r, m);
    big_temp_release(4);
  }
  return 1;
}

// GCD of x >= y above 150 words: the top words of the pair, a quarter to a
// third of y's length at a time, are reduced by half-GCD steps and the
// reduction carried to the whole pair; then the Lehmer loop finishes.
static int big_hgcd(BigInt* x, BigInt* y, int stoppable) {
  if (big_len(x) / 2 > 47) big_fft_prepare(2 * big_next_pow2(big_len(x) / 2));
  while (big_len(y) > BIG_GCD_LEHMER_WORDS) {
    if (stop_now(stoppable)) return 0;
    int32_t ny = big_len(y);
    int32_t c = (ny - 1) / 4;
    if (big_next_pow2((ny - 1) / 3) == big_next_pow2(c)) c = (ny - 1) / 3;
    int64_t size = (int64_t)big_bit_length(x) + big_bit_length(y);
    bool progress;
    if (!hgcd_step(ny - 2 * c - 1, x, y, nullptr, false, stoppable, &progress)) return 0;
    // A round that did not shrink the pair is followed by a plain step, so
    // the loop always ends.
    if (!progress || (int64_t)big_bit_length(x) + big_bit_length(y) >= size)
      big_gcd_euclid_step(x, y, nullptr);
  }
  return big_gcd_loop(x, y, nullptr, stoppable);
}

// The inverse's driver: reduces (x, y) while keeping M.
static int big_hgcd_finish(BigInt* x, BigInt* y, CofactorMatrix* m, int stoppable) {
  CofactorMatrix n = identity_matrix(big_len(x) + 2);
  int ok;
  if (big_len(y) > BIG_GCD_LEHMER_WORDS) {
    int64_t size = (int64_t)big_bit_length(x) + big_bit_length(y);
    bool progress;
    if (!hgcd_step(0, x, y, &n, true, stoppable, &progress)) return 0;
    if (!progress || (int64_t)big_bit_length(x) + big_bit_length(y) >= size)
      big_gcd_euclid_step(x, y, &n);
    ok = big_hgcd_finish(x, y, &n, stoppable);
  } else {
    ok = big_gcd_loop(x, y, &n, stoppable);
  }
  if (!ok) return 0;
  big_hgcd_matmul(&n, m);
  big_temp_release(4);
  return 1;
}

// FFT tables longer than this that a GCD or inverse had to build are
// dropped at its end: a long GCD is rare, and its tables would otherwise stay
// for the rest of the run (the next one builds them again in a fraction of
// one product's time).
static constexpr int32_t GCD_KEEP_TABLE_LENGTH = 1 << 20;

static void drop_grown_tables(int32_t length_before) {
  if (bigfft_table_length > length_before && bigfft_table_length > GCD_KEEP_TABLE_LENGTH)
    big_fft_release_tables();
}

int big_gcd_core(const BigInt* a, BigInt* b, int stoppable) {
  int32_t base = temp_stack_count;
  int32_t tables = bigfft_table_length;
  int32_t n = (big_len(a) > big_len(b) ? big_len(a) : big_len(b)) + 2;
  BigInt* x = big_temp_get(n);
  big_copy(a, x);
  x->sign_len = big_len(x);
  // b itself is the second number when it has the room (a long GCD then
  // needs one copy less); the steps exchange the two records' memory, so
  // b's own memory is given back to b at the end.
  const uint32_t* b_words = b->words;
  BigInt* y = b;
  if (b->room < n) {
    y = big_temp_get(n);
    big_copy(b, y);
  }
  y->sign_len = big_len(y);
  if (big_compare(x, y) < 0) swap_records(x, y);
  int ok = big_len(y) <= BIG_GCD_LEHMER_WORDS ? big_gcd_loop(x, y, nullptr, stoppable)
                                                : big_hgcd(x, y, stoppable);
  if (y == b) {
    if (x->words == b_words) swap_records(x, y);
    else if (ok) big_copy(x, b);
  } else if (ok) {
    big_copy(x, b);
  }
  big_temp_release(temp_stack_count - base);
  drop_grown_tables(tables);
  return ok;
}

int big_invert_core(const BigInt* m, BigInt* a, int stoppable) {
  int32_t base = temp_stack_count;
  int32_t tables = bigfft_table_length;
  int32_t nm = big_len(m);
  int32_t n = (nm > big_len(a) ? nm : big_len(a)) + 2;
  BigInt* x = big_temp_get(n);
  BigInt* y = big_temp_get(n);
  big_copy(m, x);
  big_copy(a, y);
  // big_mod brings a negative a into [0, m) at once; adding m until a is
  // non-negative would take |a|/m rounds.
  big_mod(m, y);
  // Only the second column of the matrix is needed; the first is two zero
  // records that stay zero (products and sums with 0), so every matrix
  // product carries one column.
  CofactorMatrix mat;
  uint32_t zero_words[1] = {0};
  BigInt z00{0, zero_words, 0}, z10{0, zero_words, 0};
  mat.m00 = &z00;
  mat.m10 = &z10;
  mat.m01 = big_temp_get(nm + 2);
  mat.m11 = big_temp_get(nm + 2);
  mat.m01->sign_len = 0;
  big_set_uint(1, mat.m11);
  int ok;
  if (big_len(y) > BIG_GCD_LEHMER_WORDS) {
    if (big_len(x) / 2 > 47) big_fft_prepare(2 * big_next_pow2(big_len(x) / 2));
    bool progress;
    ok = hgcd_step(0, x, y, &mat, false, stoppable, &progress);
    if (ok) ok = big_hgcd_finish(x, y, &mat, stoppable);
  } else {
    ok = big_gcd_loop(x, y, &mat, stoppable);
  }
  if (ok) {
    if (is_one(x)) {
      if (mat.m01->sign_len < 0) big_add(m, mat.m01);
      big_copy(mat.m01, a);
    } else {
      big_copy(x, a);
      a->sign_len = -a->sign_len;
    }
  }
  big_temp_release(temp_stack_count - base);
  drop_grown_tables(tables);
  return ok;
}
