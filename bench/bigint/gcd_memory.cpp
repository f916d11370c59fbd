// Peak memory and time of one GCD (or modular inverse) the way P-1 and ECM
// take it: N = 2^p - 1 against a random residue, with the temporaries carved
// from stand-in FFT numbers of the given FFT length, as during a run.
//
//   gcd_memory p fft_length [invert] [check]
//
// Prints the peak resident memory the operation added (VmHWM, after a reset
// of the high-water mark once the inputs exist), the wall time, and the FFT
// numbers the temporaries took. "check" compares the result with GMP.
// GCD_MEMORY_LEAN_LENGTH in the environment sets the transform length from
// which the half-GCD's matrix products take three arrays.
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bigint/bigint.h"
#include "bigint/bigint_gcd.h"
#include "bigint/bigint_mul.h"
#include "bigint/bigint_temp.h"

namespace {

// Stand-ins for the FFT library's numbers: a free list that grows on demand
// and keeps what it was given back, as the FFT library does.
int32_t number_bytes = 0;
std::vector<void*> free_numbers;
int32_t numbers_taken = 0;

int32_t carve_bytes() { return number_bytes; }
void* number_alloc(int32_t* bytes) {
  *bytes = number_bytes;
  if (!free_numbers.empty()) {
    void* p = free_numbers.back();
    free_numbers.pop_back();
    return p;
  }
  ++numbers_taken;
  void* p = std::malloc((size_t)number_bytes);
  if (p) std::memset(p, 0, (size_t)number_bytes);  // resident, as a used FFT number is
  return p;
}
void number_free(void* p) { free_numbers.push_back(p); }

long status_kb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0) v = std::atol(line + n);
  std::fclose(f);
  return v;
}

void reset_peak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return;
  std::fputs("5", f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s p fft_length [invert] [check]\n", argv[0]);
    return 2;
  }
  const long p = std::atol(argv[1]);
  const long fft_len = std::atol(argv[2]);
  bool invert = false, check = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "invert") == 0) invert = true;
    else if (std::strcmp(argv[i], "check") == 0) check = true;
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (p < 64 || p > 2000000000L || fft_len < 0 || fft_len > 200000000L) {
    std::fprintf(stderr, "p or fft_length out of range\n");
    return 2;
  }
  number_bytes = (int32_t)(8 * fft_len + 64);
  if (const char* lean = std::getenv("GCD_MEMORY_LEAN_LENGTH")) bigfft_matvec_lean_length = std::atoi(lean);
  big_temp_carve_hooks = {carve_bytes, number_alloc, number_free};

  const int32_t n = (int32_t)((p + 31) / 32);
  BigInt* N = big_new(2 * n + 2);
  for (int32_t i = 0; i < n; ++i) N->words[i] = 0xFFFFFFFFu;
  if (p % 32) N->words[n - 1] = (1u << (p % 32)) - 1;
  N->sign_len = n;
  std::mt19937_64 rng(12345);
  std::vector<uint32_t> r((size_t)n);
  for (auto& w : r) w = (uint32_t)rng();
  if (p % 32) r[(size_t)n - 1] &= (1u << (p % 32)) - 1;
  mpz_t zn, zr, want;
  mpz_inits(zn, zr, want, nullptr);
  mpz_import(zn, (size_t)n, -1, 4, 0, 0, N->words);
  mpz_import(zr, r.size(), -1, 4, 0, 0, r.data());
  std::printf("%s of %ld-bit N = 2^%ld-1, FFT length %ld (numbers of %.1f MB), "
              "operands %.1f MB\n",
              invert ? "inverse" : "gcd", p, p, fft_len, number_bytes / 1048576.0,
              4.0 * n / 1048576.0);

  // The caller's temporary, sized as ecm_gcd and ecm_modinv size it.
  BigInt* y = big_temp_get(invert ? n + 14 : 2 * n + 12);
  std::memcpy(y->words, r.data(), 4 * (size_t)n);
  y->sign_len = n;
  while (y->sign_len > 0 && y->words[y->sign_len - 1] == 0) --y->sign_len;

  long rss0 = status_kb("VmRSS:");
  reset_peak();
  long hwm0 = status_kb("VmHWM:");
  auto t0 = std::chrono::steady_clock::now();
  int fallbacks0 = bigfft_fallbacks;
  int ok = invert ? big_invert_stoppable(N, y) : big_gcd_stoppable(N, y);
  auto t1 = std::chrono::steady_clock::now();
  long hwm1 = status_kb("VmHWM:");
  long rss1 = status_kb("VmRSS:");
  double secs = std::chrono::duration<double>(t1 - t0).count();
  std::printf("result %s, %d words; time %.2f s\n", ok ? "done" : "stopped",
              y->sign_len, secs);
  std::printf("peak added %.1f MB (%.1f x the operand), resident before %.1f MB, "
              "after %.1f MB\n",
              (hwm1 - rss0) / 1024.0, (hwm1 - rss0) * 1024.0 / (4.0 * n), rss0 / 1024.0,
              rss1 / 1024.0);
  std::printf("FFT numbers taken %d, rounding fallbacks %d, hwm at start %.1f MB\n",
              numbers_taken, bigfft_fallbacks - fallbacks0, hwm0 / 1024.0);
  int rc = 0;
  if (check) {
    mpz_t got;
    mpz_init(got);
    int32_t len = y->sign_len < 0 ? -y->sign_len : y->sign_len;
    mpz_import(got, (size_t)len, -1, 4, 0, 0, y->words);
    if (y->sign_len < 0) mpz_neg(got, got);
    if (invert) {
      if (!mpz_invert(want, zr, zn)) {
        mpz_gcd(want, zr, zn);
        mpz_neg(want, want);
      }
    } else {
      mpz_gcd(want, zn, zr);
    }
    bool same = mpz_cmp(got, want) == 0;
    std::printf("GMP check: %s\n", same ? "same" : "DIFFERENT");
    rc = same ? 0 : 1;
    mpz_clear(got);
  }
  big_temp_release(1);
  big_release_caches();
  for (void* q : free_numbers) std::free(q);
  mpz_clears(zn, zr, want, nullptr);
  std::free(N);
  return rc;
}
