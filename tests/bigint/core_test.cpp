// BigInt records: setters, text, comparison, signed addition, shifts, the
// 96-bit accumulator and the stack of temporaries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <sys/resource.h>

#include "bigint/bigint.h"
#include "bigint/bigint_div.h"
#include "bigint/bigint_gcd.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"
#include "oracle.h"

namespace {

// Checks the big-integer records against GMP or fixed values, then the stack of temporaries.
// Arithmetic writes its result over the last operand: big_add(A, B) leaves B + A in B, and
// big_sub(A, C) leaves C - A in C. That operand therefore needs spare words before the call. The
// TempStack tests lend it memory through hooks and share the fake counters and the library's
// global stack, so the fixture resets both around each test. Death tests run in a child process,
// so the hooks and limits they set do not reach other tests.
TEST(BigCore, SettersAndEdges) {
  Num d(4);
  // sign_len carries the sign and the number of words in use, while the words hold the magnitude:
  // -7 is sign_len -1 and word 7.
  big_set_int(-7, d);
  EXPECT_EQ(d->sign_len, -1);
  EXPECT_EQ(d->words[0], 7u);
  big_set_int(0, d);
  EXPECT_EQ(d->sign_len, 0);
  // The magnitude 2^31 does not fit an int32_t, so a plain signed negation of this input would
  // overflow.
  big_set_int(INT32_MIN, d);
  EXPECT_EQ(to_mpz(d), INT32_MIN);
  big_set_uint(0xFFFFFFFFu, d);
  EXPECT_EQ(to_mpz(d), 0xFFFFFFFFu);
  big_set_double(4294967296.0, d);
  ASSERT_EQ(d->sign_len, 2);
  EXPECT_EQ(d->words[0], 0u);
  EXPECT_EQ(d->words[1], 1u);
  // Fractions are cut toward zero: -3.9 becomes -3, and 0.5 below becomes a proper zero with
  // sign_len 0.
  big_set_double(-3.9, d);
  EXPECT_EQ(to_mpz(d), -3);
  big_set_double(18446744073709549568.0, d);  // largest double below 2^64
  EXPECT_EQ(to_mpz(d), mpz_class("18446744073709549568"));
  // The magnitude lies between 2^63 and 2^64, so it fits two words but would not pass through a
  // signed 64-bit integer.
  big_set_double(-1e19, d);
  EXPECT_EQ(to_mpz(d), mpz_class("-10000000000000000000"));
  big_set_double(0.5, d);
  EXPECT_EQ(d->sign_len, 0);
}

TEST(BigCoreDeath, DoubleOutsideRangeIsRejected) {
  Num d(4);
  // 2^64 is the first magnitude refused. The backslashes make the caret literal in the pattern
  // matched against the error output.
  EXPECT_DEATH(big_set_double(18446744073709551616.0, d), "2\\^64");
  EXPECT_DEATH(big_set_double(-1e30, d), "2\\^64");
  EXPECT_DEATH(big_set_double(std::nan(""), d), "NaN");
}

TEST(BigCore, Text) {
  Num d(40);
  big_from_text("123abc", d);
  EXPECT_EQ(to_mpz(d), 123);
  big_from_text("x12", d);
  EXPECT_EQ(d->sign_len, 0);
  // This is 2^128 + 1: five words with three zero words in the middle, which the conversions must
  // keep in place both ways.
  const char* digits = "340282366920938463463374607431768211457";
  big_from_text(digits, d);
  EXPECT_EQ(to_mpz(d), mpz_class(digits));
  char buf[64];
  big_to_text(d, buf, sizeof buf);
  EXPECT_STREQ(buf, digits);
  Num e(mpz_class(1234), 1);
  // A size of 3 holds two digits and the ending NUL. The low digits are the ones kept, so 1234
  // gives "34".
  big_to_text(e, buf, 3);
  EXPECT_STREQ(buf, "34");
  Num z(mpz_class(0), 1);
  big_to_text(z, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

TEST(BigCore, CompareSignAndBitLength) {
  Num a(mpz_class(-5), 1), b(mpz_class(-3), 1);
  EXPECT_EQ(big_compare(a, b), -1);
  EXPECT_EQ(big_compare(b, a), 1);
  EXPECT_EQ(big_compare(a, a), 0);
  // The longer number is the smaller one here: the sign has to decide before the word counts are
  // compared.
  Num c(-(mpz_class(1) << 40), 1), d(mpz_class(7), 1);
  EXPECT_EQ(big_compare(c, d), -1);
  EXPECT_EQ(big_sign(c), -1);
  Num one(mpz_class(1), 1), p32(mpz_class(1) << 32, 1), zero(mpz_class(0), 1);
  EXPECT_EQ(big_bit_length(one), 1);
  EXPECT_EQ(big_bit_length(p32), 33);
  EXPECT_EQ(big_bit_length(zero), 0);
  EXPECT_EQ(big_sign(zero), 0);
}

TEST(BigCore, AdditionEdges) {
  Num a(mpz_class(0xFFFFFFFFu), 2);
  big_add_uint(1, a);
  EXPECT_EQ(to_mpz(a), mpz_class(1) << 32);
  // 2^64 takes three words. Adding -1 borrows through all of them, and the emptied top word must
  // leave sign_len.
  Num b(mpz_class(1) << 64, 1);
  big_add_int(-1, b);
  EXPECT_EQ(b->sign_len, 2);
  EXPECT_EQ(to_mpz(b), (mpz_class(1) << 64) - 1);
  for (int s : {1, -1}) {
    Num x(mpz_class(s * 12345), 2);
    // Source and destination are the same record, so the words are overwritten while they are
    // still being read as input.
    big_add(x, x);
    EXPECT_EQ(to_mpz(x), 2 * s * 12345);
    big_sub(x, x);
    EXPECT_EQ(x->sign_len, 0);
  }
  Num p(mpz_class(99), 1), n(mpz_class(-99), 1);
  big_add(p, n);
  EXPECT_EQ(n->sign_len, 0);  // never a negative zero
}

// Signed addition and subtraction of every sign and size combination.
TEST(BigCore, AddSubAgreeWithGmp) {
  std::mt19937_64 rng(7);
  const int32_t sizes[] = {0, 1, 2, 3, 17, 64};
  for (int32_t na : sizes)
    for (int32_t nb : sizes)
      for (Shape sa : kAllShapes)
        for (Shape sb : {Shape::Random, Shape::AllOnes, Shape::PowerOfTwo}) {
          mpz_class a = na ? make_operand(sa, na, rng) : mpz_class(0);
          mpz_class b = nb ? make_operand(sb, nb, rng) : mpz_class(0);
          // Bit 0 of signs negates a and bit 1 negates b, so signs = 2 tests a with -b.
          for (int signs = 0; signs < 4; ++signs) {
            mpz_class x = (signs & 1) ? mpz_class(-a) : a;
            mpz_class y = (signs & 2) ? mpz_class(-b) : b;
            // B and C are overwritten with results that can be longer than y. The na + 2 extra
            // words cover a longer x and the carry.
            Num A(x, 1), B(y, na + 2), C(y, na + 2);
            big_add(A, B);
            ASSERT_EQ(to_mpz(B), y + x);
            ASSERT_TRUE(trimmed(B));
            big_sub(A, C);
            ASSERT_EQ(to_mpz(C), y - x);
            ASSERT_TRUE(trimmed(C));
            ASSERT_EQ(to_mpz(A), x);
            // C now holds y - x, so the expected order is that of x against y - x, not against y.
            ASSERT_EQ(big_compare(A, C), x > y - x ? 1 : (x < y - x ? -1 : 0));
          }
        }
}

TEST(BigCore, MagnitudePrimitives) {
  // 2^64 - 1: the borrow runs through two zero words and the result trims.
  Num b(mpz_class(1) << 64, 1), one(mpz_class(1), 1);
  big_sub_magnitude(one, b);
  EXPECT_EQ(b->sign_len, 2);
  Num a(mpz_class(5), 3), c(mpz_class(7), 3);
  // The destination is subtracted from the source, moved up by two whole words; c grows from one
  // word to three.
  big_rsub_magnitude(a, c, 2);  // 5*2^64 - 7
  EXPECT_EQ(to_mpz(c), (mpz_class(5) << 64) - 7);
  Num d(mpz_class(3), 3);
  // b still holds 2^64 - 1 from the subtraction above, so adding it to 3 carries through both
  // words into a third.
  big_add_magnitude(b, d);
  EXPECT_EQ(to_mpz(d), (mpz_class(1) << 64) + 2);
}

TEST(BigCore, ShiftsAgreeWithGmp) {
  std::mt19937_64 rng(9);
  Num t(mpz_class(3), 2);
  // 3 * 2^31 is 0x180000000: the shift crosses a word boundary and leaves 1 in the new top word.
  big_shift_left(31, t);
  EXPECT_EQ(t->sign_len, 2);
  EXPECT_EQ(t->words[1], 1u);
  Num u(mpz_class(5), 2);
  big_shift_left(32, u);
  EXPECT_EQ(u->sign_len, 2);
  EXPECT_EQ(u->words[0], 0u);
  Num v(mpz_class(1), 1);
  big_shift_right(1, v, v);
  EXPECT_EQ(v->sign_len, 0);
  // The shifts cover none, part of a word, whole words, and at 32 * 40 and above more bits than
  // even the longest operand has.
  for (int32_t n : {1, 2, 5, 40})
    for (int32_t bits : {0, 1, 31, 32, 33, 64, 95, 200, 32 * 40, 32 * 40 + 5})
      for (bool neg : {false, true}) {
        mpz_class a = make_operand(Shape::Random, n, rng);
        if (neg) a = -a;
        Num L(a, bits / 32 + 1), R(a, 0), D(mpz_class(0), n), K(a, 0);
        big_shift_left(bits, L);
        ASSERT_EQ(to_mpz(L), a * (mpz_class(1) << bits));
        big_shift_right(bits, R, D);
        mpz_class q;
        // Negative numbers shift by magnitude, toward zero: -5 shifted right by 1 is -2, not the
        // -3 of an arithmetic shift.
        mpz_tdiv_q_2exp(q.get_mpz_t(), a.get_mpz_t(), (mp_bitcnt_t)bits);
        ASSERT_EQ(to_mpz(D), q) << n << " " << bits;
        big_shift_right(bits, R, R);
        ASSERT_EQ(to_mpz(R), q);
        big_keep_low_bits(bits, K);
        mpz_class r;
        // The low bits keep the sign of the number, so keeping 1 bit of -5 gives -1.
        mpz_tdiv_r_2exp(r.get_mpz_t(), a.get_mpz_t(), (mp_bitcnt_t)bits);
        ASSERT_EQ(to_mpz(K), r) << n << " " << bits;
        ASSERT_TRUE(trimmed(K));
      }
}

TEST(BigCore, Accumulator) {
  // The accumulator is three global words that keep their value between calls, so the sum has to
  // start from zero.
  acc96_low = acc96_mid = acc96_high = 0;
  big_acc_addmul(0xFFFFFFFFu, 0xFFFFFFFFu);
  // Adds the product twice, which with the call before makes the three products in want.
  big_acc_addmul2(0xFFFFFFFFu, 0xFFFFFFFFu);
  big_acc_add(0xFFFFFFFFu);
  // 3*(2^32-1)^2 + 2^32 - 1
  unsigned __int128 want = (unsigned __int128)3 * 0xFFFFFFFFull * 0xFFFFFFFFull + 0xFFFFFFFFull;
  // want is 3 * 2^64 - 5 * 2^32 + 2, so the words from low to high are 2, 2^32 - 5 and 2. Carries
  // have to reach the top word.
  EXPECT_EQ(acc96_low, (uint32_t)want);
  EXPECT_EQ(acc96_mid, (uint32_t)(want >> 32));
  EXPECT_EQ(acc96_high, (uint32_t)(want >> 64));
  big_acc_submul(0xFFFFFFFFu, 0xFFFFFFFFu);
  big_acc_submul(0xFFFFFFFFu, 0xFFFFFFFFu);
  big_acc_submul(0xFFFFFFFFu, 0xFFFFFFFFu);
  big_acc_sub(0xFFFFFFFFu);
  // The OR is zero only when all three words are zero; the AND below is all ones only when all
  // three are.
  EXPECT_EQ(acc96_low | acc96_mid | acc96_high, 0u);
  big_acc_sub(1);  // -1 is all ones in all three words
  EXPECT_EQ(acc96_low & acc96_mid & acc96_high, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Temporaries: a fake FFT library lends numbers of 1024 bytes, or of
// fake_number_bytes after a test changes its set-up.

constexpr int32_t kCarve = 1024;
int fake_allocs = 0, fake_frees = 0;
// Both the size named by fake_carve_bytes and the size handed out come from here, so a test can
// shorten the numbers midway.
int32_t fake_number_bytes = kCarve;
int32_t fake_carve_bytes() { return fake_number_bytes; }
void* fake_alloc(int32_t* bytes) {
  ++fake_allocs;
  *bytes = fake_number_bytes;
  return std::malloc((size_t)fake_number_bytes);
}
void fake_free(void* p) {
  ++fake_frees;
  std::free(p);
}

class TempStack : public ::testing::Test {
 protected:
  void SetUp() override {
    // The release comes before the counters are cleared, so a free it causes is not counted in the
    // coming test.
    big_release_caches();
    fake_allocs = fake_frees = 0;
    fake_number_bytes = kCarve;
  }
  void TearDown() override {
    // Released while the hooks are still set, so a number still on loan can go back through
    // fake_free.
    big_release_caches();
    big_temp_carve_hooks = {nullptr, nullptr, nullptr};
  }
  // Left out of SetUp because one test needs the stack to work with no numbers lent.
  void lend() { big_temp_carve_hooks = {fake_carve_bytes, fake_alloc, fake_free}; }
};

TEST_F(TempStack, WithoutFftEverySlotIsHeap) {
  for (int i = 0; i < 5; ++i) big_temp_get(i * 1000);
  // A start of -1 marks a slot taken from the heap; a carved slot has its byte offset in the lent
  // number.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(temp_stack_slots[i].start, -1);
  EXPECT_EQ(temp_carve_bytes, 0);
  big_temp_release(5);
  EXPECT_EQ(temp_stack_count, 0);
}

TEST_F(TempStack, SmallTemporariesShareOneFftNumber) {
  lend();
  BigInt* a = big_temp_get(10);
  BigInt* b = big_temp_get(20);
  EXPECT_EQ(temp_carve_bytes, kCarve);
  EXPECT_EQ(temp_stack_slots[0].start, 0);
  EXPECT_EQ(temp_stack_slots[1].start, temp_stack_slots[0].end);
  EXPECT_EQ(temp_stack_slots[1].block, temp_stack_slots[0].block);
  EXPECT_EQ(a->words, reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(a) + sizeof(BigInt)));
  EXPECT_EQ((char*)b, (char*)temp_stack_slots[0].block + temp_stack_slots[0].end);
  // Both usable at once.
  big_set_uint(5, a);
  big_set_uint(6, b);
  // Word 19 is the last of b's 20, so this writes at the far end of its slot.
  b->words[19] = 1;
  EXPECT_EQ(a->words[0], 5u);
  big_temp_release(2);
  EXPECT_EQ(fake_allocs, 1);
  EXPECT_EQ(fake_frees, 1);
}

TEST_F(TempStack, ExactFitAndLargeSlotsTakeFreshNumbers) {
  lend();
  // The most words that fit one number beside the record's header: with a 16-byte header, (1024 -
  // 16) / 4 = 252.
  int32_t exact = (kCarve - (int32_t)sizeof(BigInt)) / 4;
  big_temp_get(exact);
  EXPECT_EQ(temp_stack_slots[0].bytes_left, 0);
  big_temp_get(1);
  EXPECT_EQ(temp_stack_slots[1].start, 0);
  big_temp_get(5000);  // too large to carve: heap
  EXPECT_EQ(temp_stack_slots[2].start, -1);
  big_temp_get(1);     // cannot carve from the heap slot
  EXPECT_EQ(temp_stack_slots[3].start, 0);
  // Slots 0, 1 and 3 each began a fresh number; the heap slot borrowed none.
  EXPECT_EQ(fake_allocs, 3);
  big_temp_release(4);
  EXPECT_EQ(fake_frees, 3);
}

// A new set-up with shorter numbers while the stack keeps its slots: the
// next temporaries are measured against the new size, not the first one.
TEST_F(TempStack, ANewSetUpsShorterNumbersAreNotOverrun) {
  lend();
  big_temp_get(10);
  // This first round makes the stack work with 1024-byte numbers before the size changes under it.
  big_temp_release(1);
  fake_number_bytes = 256;
  BigInt* wide = big_temp_get(100);   // 416 bytes: more than a number now
  BigInt* small = big_temp_get(20);
  EXPECT_EQ(temp_carve_bytes, 256);
  EXPECT_EQ(temp_stack_slots[0].start, -1);
  EXPECT_EQ(temp_stack_slots[1].start, 0);
  EXPECT_EQ(temp_stack_slots[1].bytes_left, 256 - big_temp_bytes(20));
  // Every word of both is writable (the sanitizer build sees any overrun).
  std::memset(wide->words, 0xA5, 4 * 100);
  std::memset(small->words, 0x5A, 4 * 20);
  EXPECT_EQ(wide->words[99], 0xA5A5A5A5u);
  big_temp_release(2);
  // One number of 1024 bytes before the change and one of 256 after it; the wide temporary
  // borrowed none.
  EXPECT_EQ(fake_allocs, 2);
  EXPECT_EQ(fake_frees, 2);
}

TEST_F(TempStack, GrowsBeyondOneHundredSlots) {
  // One more than the first capacity of 100, so the slot table grows while 100 temporaries are in
  // use and their pointers must stay valid.
  BigInt* t[101];
  for (int i = 0; i < 101; ++i) {
    t[i] = big_temp_get(3);
    big_set_uint((uint32_t)i, t[i]);
  }
  EXPECT_EQ(temp_stack_capacity, 200);
  for (int i = 0; i < 101; ++i) EXPECT_EQ(t[i]->words[0], (uint32_t)i);
  // Called with all 101 temporaries still out: it empties the stack itself, and the pointers in t
  // are dead afterwards.
  big_release_caches();
  EXPECT_EQ(temp_stack_count, 0);
  EXPECT_EQ(temp_stack_capacity, 0);
  big_temp_get(1);
  EXPECT_EQ(temp_stack_capacity, 100);
  big_temp_release(1);
}

// The whole library running with carving on: every result still agrees with
// GMP and every lent number comes back exactly once.
TEST_F(TempStack, CarvedTemporariesUnderLoad) {
  lend();
  std::mt19937_64 rng(31);
  for (int32_t n : {5, 60, 200}) {
    mpz_class a = make_operand(Shape::Random, n, rng), b = make_operand(Shape::Random, n + 7, rng);
    Num P(a, 0), Q(b, n + 1);
    big_mul(P, Q);
    EXPECT_EQ(to_mpz(Q), a * b);
    Num R(b * b + 12345, 0), D(a, 0);
    big_div(D, R);
    EXPECT_EQ(to_mpz(R), (b * b + 12345) / a);
    Num G(b, n + 2);
    big_gcd(P, G);
    EXPECT_EQ(to_mpz(G), gcd(a, b));
    Num I(b, n + 2);
    big_invert(P, I);
    mpz_class inv;
    // mpz_invert returns 0 when b has no inverse modulo a; big_invert's result is then left
    // unchecked.
    if (mpz_invert(inv.get_mpz_t(), b.get_mpz_t(), a.get_mpz_t())) {
      EXPECT_EQ(to_mpz(I), inv);
    }
  }
  EXPECT_EQ(temp_stack_count, 0);
  // Without this the test would also pass if no temporary had ever been carved.
  EXPECT_GT(fake_allocs, 0);
  EXPECT_EQ(fake_allocs, fake_frees);
}

void* failing_alloc(int32_t*) { return nullptr; }
// A library whose numbers are shorter than the size it names.
void* short_alloc(int32_t* bytes) {
  *bytes = kCarve / 2;
  return std::malloc(kCarve / 2);
}
void temp_from_short_numbers() {
  big_temp_carve_hooks = {fake_carve_bytes, short_alloc, fake_free};
  // 200 words and the header fit the 1024 bytes that the library names, but not the 512 it hands
  // out.
  big_temp_get(200);
}
void new_under_memory_limit() {
  rlimit lim{size_t(1) << 30, size_t(1) << 30};
  setrlimit(RLIMIT_AS, &lim);
  // big_new(2) gives one word, so this asks for about 4 GB, well above the 1 GiB address limit.
  big_new(2000000000);
}
void temp_from_failing_library() {
  big_temp_carve_hooks.carve_bytes = fake_carve_bytes;
  big_temp_carve_hooks.number_alloc = failing_alloc;
  big_temp_carve_hooks.number_free = fake_free;
  big_temp_get(2);
}

TEST(TempStackDeath, ExhaustedMemoryStopsClearly) {
  // The sanitizer job lets a failed allocation return null (as the C
  // library does), so this message is the program's own there too.
  EXPECT_DEATH(new_under_memory_limit(), "out of memory allocating a big integer");
  EXPECT_DEATH(temp_from_failing_library(), "out of memory taking an FFT number");
}

TEST(TempStackDeath, ATemporaryThatDoesNotFitItsNumberStops) {
  EXPECT_DEATH(temp_from_short_numbers(), "does not fit the FFT number");
}

#ifndef NDEBUG
// The room checks are asserts, which NDEBUG removes. Here 2^40 needs two words and d has one;
// below, the carry out of 0xFFFFFFFF needs a second word.
TEST(BigCoreDeath, DebugBuildsAssertDestinationRoom) {
  EXPECT_DEATH(
      {
        BigInt* d = big_new(2);  // one word
        Num a(mpz_class(1) << 40, 0);
        big_copy(a, d);
      },
      "");
  EXPECT_DEATH(
      {
        BigInt* d = big_new(2);
        big_set_uint(0xFFFFFFFFu, d);
        big_add_uint(1, d);
      },
      "");
}
#endif

}  // namespace
