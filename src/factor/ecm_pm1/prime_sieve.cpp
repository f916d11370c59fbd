// Segmented sieve of odd numbers: bit i of a segment stands for base + 2i.
#include "factor/ecm_pm1/prime_sieve.h"

#include <cstring>

// Yields primes in increasing order by striking odd multiples out of a window of 32,768 odd
// numbers. sieve_start places the window and must run before the first sieve_next_prime, which
// scans the bits and moves the window on when they run out. The position is global, so two walks
// cannot be interleaved.
uint32_t sieve_primes[2 * SIEVE_TABLE_PRIMES];
int32_t sieve_active = 0;
uint32_t sieve_base = 0;
uint32_t sieve_bit = 0;
uint32_t sieve_first = 2;
uint8_t sieve_bits[SIEVE_SEGMENT_BITS / 8];

namespace {

bool table_built = false;

void build_table() {
    int32_t count = 0;
    for (uint32_t p = 3; count < SIEVE_TABLE_PRIMES; p += 2) {
        bool prime = true;
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t q = sieve_primes[2 * i];
            if (q * q > p) break;
            if (p % q == 0) {
                prime = false;
                break;
            }
        }
        if (prime) {
            sieve_primes[2 * count] = p;
            sieve_primes[2 * count + 1] = 0;
            ++count;
        }
    }
    table_built = true;
}

uint32_t isqrt64(uint64_t v) {
    uint64_t r = 0;
    for (uint64_t bit = uint64_t(1) << 62; bit; bit >>= 2) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return uint32_t(r);
}

// First bit of p's multiples in the segment starting at sieve_base.
uint32_t first_offset(uint32_t p) {
    // Smaller odd multiples have a smaller prime factor, so striking starts at p * p. In this
    // segment p is at most 256, so the square fits.
    if (sieve_base == 3) return (p * p - 3) / 2;
    const uint32_t r = sieve_base % p;
    uint32_t off;
    // The offset must reach an odd multiple. From base 101, p = 7 leaves r = 3 and off = 2 (105);
    // p = 3 leaves r = 2, where p - r is odd, so one more p is added: off = 2 (105).
    if (r == 0) off = 0;
    else if (r & 1) off = (p - r) / 2;
    else off = (2 * p - r) / 2;
    // The prime itself is no multiple to strike out.
    if (uint64_t(sieve_base) + 2ull * off == p) off += p;
    return off;
}

void sieve_segment() {
    const uint32_t lim = isqrt64(uint64_t(sieve_base) + SIEVE_SPAN);
    while (sieve_active < 2 * SIEVE_TABLE_PRIMES && sieve_primes[sieve_active] <= lim) {
        sieve_primes[sieve_active + 1] = first_offset(sieve_primes[sieve_active]);
        sieve_active += 2;
    }
    std::memset(sieve_bits, 0xFF, sizeof sieve_bits);
    // 1 is not a prime.
    if (sieve_base == 1) sieve_bits[0] &= uint8_t(~1u);
    for (int32_t i = 0; i < sieve_active; i += 2) {
        const uint32_t p = sieve_primes[i];
        uint32_t off = sieve_primes[i + 1];
        for (; off < SIEVE_SEGMENT_BITS; off += p) sieve_bits[off >> 3] &= uint8_t(~(1u << (off & 7)));
        // What is left over is the offset in the next segment, valid only if that one follows
        // directly.
        sieve_primes[i + 1] = off - SIEVE_SEGMENT_BITS;
    }
    sieve_bit = 0;
}

}  // namespace

void sieve_start(uint32_t v) {
    if (v < 2) v = 2;
    sieve_first = v;
    v |= 1;
    if (sieve_base != 0 && v >= sieve_base && uint64_t(v) < uint64_t(sieve_base) + SIEVE_SPAN) {
        sieve_bit = (v - sieve_base) / 2;
        return;
    }
    if (!table_built) build_table();
    sieve_base = v;
    // Carried offsets do not fit a new base; dropping the active primes makes sieve_segment work
    // them out again.
    sieve_active = 0;
    sieve_segment();
}

uint32_t sieve_next_prime() {
    if (sieve_first == 2) {
        sieve_first = 3;
        return 2;
    }
    for (;;) {
        while (sieve_bit < SIEVE_SEGMENT_BITS) {
            const uint32_t b = sieve_bit++;
            if (sieve_bits[b >> 3] & (1u << (b & 7))) return sieve_base + 2 * b;
        }
        sieve_base += SIEVE_SPAN;
        sieve_segment();
    }
}

// Divides each factor out of a as it is found, so what remains above 1 is a single prime: a = 45,
// b = 14 leaves 5, which does not divide 14, giving 1.
int is_coprime(uint32_t a, uint32_t b) {
    for (uint32_t c = 3; uint64_t(c) * c <= a; c += 2) {
        if (a % c) continue;
        if (b % c == 0) return 0;
        while (a % c == 0) a /= c;
    }
    return (a == 1 || b % a != 0) ? 1 : 0;
}
