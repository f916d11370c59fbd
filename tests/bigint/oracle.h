// Conversions between BigInt and GMP (the test oracle) and the operand
// shapes the tests feed to every operation.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bigint/bigint.h"

// A heap BigInt with room for `room` words, freed on scope exit.
struct Num {
  BigInt* p;
  explicit Num(int32_t room) : p(big_new(2 * (room > 0 ? room : 1))) {}
  Num(const mpz_class& v, int32_t room_extra) : Num(0) {
    std::free(p);
    size_t n = (mpz_sizeinbase(v.get_mpz_t(), 2) + 31) / 32;
    p = big_new(2 * (int32_t)(n + room_extra + 1));
    set(v);
  }
  ~Num() { std::free(p); }
  Num(const Num&) = delete;
  Num& operator=(const Num&) = delete;
  BigInt* operator->() { return p; }
  operator BigInt*() { return p; }
  void set(const mpz_class& v) {
    size_t count = 0;
    mpz_export(p->words, &count, -1, 4, 0, 0, v.get_mpz_t());
    if (v == 0) count = 0;
    assert((int32_t)count <= p->room);
    p->sign_len = sgn(v) < 0 ? -(int32_t)count : (int32_t)count;
  }
};

inline mpz_class to_mpz(const BigInt* a) {
  mpz_class r;
  int32_t n = a->sign_len < 0 ? -a->sign_len : a->sign_len;
  mpz_import(r.get_mpz_t(), (size_t)n, -1, 4, 0, 0, a->words);
  if (a->sign_len < 0) r = -r;
  return r;
}

// True when a is trimmed (no leading zero word).
inline bool trimmed(const BigInt* a) {
  int32_t n = a->sign_len < 0 ? -a->sign_len : a->sign_len;
  return n == 0 || a->words[n - 1] != 0;
}

enum class Shape { Random, AllOnes, PowerOfTwo, PowerMinusOne, PowerPlusOne, Sparse, Extreme };

// A non-negative operand of exactly `words` words (or the boundary shape
// near 2^(32 words)).
inline mpz_class make_operand(Shape s, int32_t words, std::mt19937_64& rng) {
  mpz_class r;
  switch (s) {
    case Shape::Random: {
      std::vector<uint32_t> w((size_t)words);
      for (auto& x : w) x = (uint32_t)rng();
      if (words > 0 && w.back() == 0) w.back() = 1;
      mpz_import(r.get_mpz_t(), w.size(), -1, 4, 0, 0, w.data());
      break;
    }
    case Shape::AllOnes:
      r = 1;
      r <<= 32 * words;
      r -= 1;
      break;
    case Shape::PowerOfTwo:
      r = 1;
      r <<= 32 * words - 1;
      break;
    case Shape::PowerMinusOne:
      r = 1;
      r <<= 32 * words - 1;
      r -= 1;
      if (r == 0) r = 1;
      break;
    case Shape::PowerPlusOne:
      r = 1;
      r <<= 32 * words - 1;
      r += 1;
      break;
    case Shape::Sparse: {
      r = 1;
      r <<= 32 * words - 1;
      for (int i = 0; i < 5; ++i) {
        mpz_class bit = 1;
        bit <<= (unsigned)(rng() % (uint64_t)(32 * words));
        r |= bit;
      }
      break;
    }
    case Shape::Extreme: {
      // Every word 0x80008000: balanced digits all near -32768, the
      // hardest case for the FFT rounding.
      std::vector<uint32_t> w((size_t)words, 0x80008000u);
      mpz_import(r.get_mpz_t(), w.size(), -1, 4, 0, 0, w.data());
      break;
    }
  }
  return r;
}

inline const char* shape_name(Shape s) {
  switch (s) {
    case Shape::Random: return "random";
    case Shape::AllOnes: return "all-ones";
    case Shape::PowerOfTwo: return "2^k";
    case Shape::PowerMinusOne: return "2^k-1";
    case Shape::PowerPlusOne: return "2^k+1";
    case Shape::Sparse: return "sparse";
    case Shape::Extreme: return "extreme";
  }
  return "?";
}

inline constexpr Shape kAllShapes[] = {Shape::Random, Shape::AllOnes, Shape::PowerOfTwo,
                                       Shape::PowerMinusOne, Shape::PowerPlusOne,
                                       Shape::Sparse, Shape::Extreme};
