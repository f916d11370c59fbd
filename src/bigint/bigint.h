// Signed integers of any size: the BigInt record, its allocation, setters,
// decimal text, comparison, signed addition and subtraction, shifts, and the
// 96-bit accumulator that the word loops of the library add and multiply in.
//
// Every operation works in place on its last argument: big_add(a, b) sets
// b = b + a. Destinations are never grown; the caller sizes them. A record
// made by big_new or big_temp_get knows its room, and debug builds assert
// that every writing operation stays inside it.
#pragma once

#include <cassert>
#include <cstdint>

struct BigInt {
  int32_t sign_len;  // 0 for zero; word count, negative for a negative number
  uint32_t* words;   // magnitude, least significant word first
  // Words the record may hold, set where it is allocated; 0 = not known
  // (a view or a caller's stack record), and then nothing is checked.
  int32_t room = 0;
};

// Debug check that d can hold n words.
inline void big_assert_room(const BigInt* d, int32_t n) {
  assert(d->room == 0 || n <= d->room);
  (void)d;
  (void)n;
}

inline int32_t big_len(const BigInt* a) {
  return a->sign_len < 0 ? -a->sign_len : a->sign_len;
}

// ---------------------------------------------------------------------------
// Allocation. h is a size in 16-bit digits; the record and ceil(h/2) words
// lie in one heap block, released with free(). Stops the program with a
// message when the heap is exhausted.
BigInt* big_new(int32_t h);

// ---------------------------------------------------------------------------
// Setters and conversions.
void big_set_int(int32_t v, BigInt* d);
void big_set_uint(uint32_t v, BigInt* d);
// d = trunc(x). A NaN or |x| >= 2^64 stops the program with a message.
void big_set_double(double x, BigInt* d);
void big_from_text(const char* text, BigInt* d);
void big_to_text(const BigInt* a, char* buffer, int32_t size);
void big_copy(const BigInt* a, BigInt* d);

// ---------------------------------------------------------------------------
// Comparison and queries.
int big_compare(const BigInt* a, const BigInt* b);
int big_sign(const BigInt* a);
int32_t big_bit_length(const BigInt* a);

// ---------------------------------------------------------------------------
// Signed addition and subtraction (a and b may be the same record).
void big_add(const BigInt* a, BigInt* b);  // b = b + a
void big_sub(const BigInt* a, BigInt* b);  // b = b - a
void big_add_int(int32_t v, BigInt* b);
void big_add_uint(uint32_t v, BigInt* b);

// Magnitude primitives, both operands non-negative.
void big_add_magnitude(const BigInt* a, BigInt* b);   // b = b + a
void big_sub_magnitude(const BigInt* a, BigInt* b);   // b = b - a, b >= a
// b = a*2^(32k) - b, requires a*2^(32k) > b.
void big_rsub_magnitude(const BigInt* a, BigInt* b, int32_t k);

// ---------------------------------------------------------------------------
// Shifts on the magnitude; the sign stays.
void big_keep_low_bits(int32_t bits, BigInt* a);
void big_shift_left(int32_t bits, BigInt* a);
void big_shift_right(int32_t bits, const BigInt* a, BigInt* d);

// ---------------------------------------------------------------------------
// The 96-bit accumulator: acc96_high:acc96_mid:acc96_low as one
// two's-complement number. Callers clear it, store acc96_low after each
// column and shift down themselves (high cleared, kept, or sign-filled).
extern uint32_t acc96_low;
extern uint32_t acc96_mid;
extern uint32_t acc96_high;

void big_acc_add(uint32_t x);                // acc += x
void big_acc_sub(uint32_t x);                // acc -= x
void big_acc_addmul(uint32_t x, uint32_t y); // acc += x*y
void big_acc_addmul2(uint32_t x, uint32_t y);// acc += 2*x*y
void big_acc_submul(uint32_t x, uint32_t y); // acc -= x*y
