// GCD and modular inverse.
#include "bigint/bigint_gcd.h"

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

// First version: plain Euclid with cofactors.
int big_gcd_core(const BigInt* a, BigInt* b, int stoppable) {
  int32_t base = temp_stack_count;
  int32_t n = (big_len(a) > big_len(b) ? big_len(a) : big_len(b)) + 2;
  BigInt* x = big_temp_get(n);
  BigInt* y = big_temp_get(n);
  big_copy(a, x);
  big_copy(b, y);
  while (y->sign_len != 0) {
    if (stoppable && bigint_stop_callback && bigint_stop_callback()) {
      big_temp_release(temp_stack_count - base);
      return 0;
    }
    big_mod(y, x);
    BigInt t = *x;
    *x = *y;
    *y = t;
  }
  big_copy(x, b);
  big_temp_release(temp_stack_count - base);
  return 1;
}

int big_invert_core(const BigInt* m, BigInt* a, int stoppable) {
  int32_t base = temp_stack_count;
  int32_t n = big_len(m) + 2;
  BigInt* x = big_temp_get(n);
  BigInt* y = big_temp_get(n);
  BigInt* u = big_temp_get(n);
  BigInt* v = big_temp_get(n);
  BigInt* q = big_temp_get(2 * n);
  BigInt* t = big_temp_get(2 * n);
  while (a->sign_len < 0) big_add(m, a);
  big_mod(m, a);
  big_copy(m, x);
  big_copy(a, y);
  u->sign_len = 0;        // x = u*a (mod m)
  big_set_uint(1, v);     // y = v*a
  while (y->sign_len != 0) {
    if (stoppable && bigint_stop_callback && bigint_stop_callback()) {
      big_temp_release(temp_stack_count - base);
      return 0;
    }
    big_copy(x, q);
    big_div(y, q);
    big_copy(y, t);
    big_mul(q, t);
    big_sub(t, x);
    big_copy(v, t);
    big_mul(q, t);
    big_sub(t, u);
    BigInt s = *x; *x = *y; *y = s;
    s = *u; *u = *v; *v = s;
  }
  if (x->sign_len == 1 && x->words[0] == 1) {
    if (u->sign_len < 0) big_add(m, u);
    big_copy(u, a);
  } else {
    big_copy(x, a);
    a->sign_len = -a->sign_len;
  }
  big_temp_release(temp_stack_count - base);
  return 1;
}
