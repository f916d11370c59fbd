/*
 * Computes roots of unity with one double-double sincos, rounded only at the end to the double or
 * long double the caller asks for.
 */
#include "kernels/twopass/common/twopass_tables.h"

#include <qd/dd_real.h>

namespace twopass {

namespace {

void cis_dd(uint64_t k, uint64_t m, dd_real& c, dd_real& s) {
    // Reducing first keeps the angle below one turn: k = 9, m = 8 becomes k = 1. m must not be 0.
    k %= m;
    sincos(dd_real::_2pi * dd_real(static_cast<double>(k)) / dd_real(static_cast<double>(m)), s, c);
}

// hi + lo of a double-double, rounded once to the 64-bit significand.
long double to_long_double(const dd_real& v) {
    return static_cast<long double>(v.x[0]) + static_cast<long double>(v.x[1]);
}

}  // namespace

void cis(uint64_t k, uint64_t m, double* c, double* s) {
    dd_real cd, sd;
    cis_dd(k, m, cd, sd);
    *c = to_double(cd);
    *s = to_double(sd);
}

void cis(uint64_t k, uint64_t m, long double* c, long double* s) {
    dd_real cd, sd;
    cis_dd(k, m, cd, sd);
    *c = to_long_double(cd);
    *s = to_long_double(sd);
}

}  // namespace twopass
