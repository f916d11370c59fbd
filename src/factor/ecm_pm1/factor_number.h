// The number the factoring drivers work on: N = k*b^n+c in ecm_n, with the
// factors already known for 2^n-1 and 2^n+1 (lowm.txt, lowp.txt) and every
// 2 and 3 (which k*b^n+c has for odd b, k and c, and 2^n+1 for odd n, and
// which neither P-1 nor ECM can find as new) divided out, so that a factor
// found later is a new one. The 2s and 3s no list names are kept as counts
// of their own, for the results to state.
#pragma once

#include <cstdint>

// Longest token of a known-factor file; longer ones are skipped.
constexpr int32_t KNOWN_FACTOR_TOKEN_MAX = 2499;

// How many 2s and 3s the set-up divided out of N after the listed factors:
// k*b^n+c = listed factors * 2^ecm_n_twos * 3^ecm_n_threes * ecm_n.
extern uint32_t ecm_n_twos;
extern uint32_t ecm_n_threes;
// Whether the set-up divided anything out of k*b^n+c (a listed factor, a 2
// or a 3).
extern bool ecm_n_divided;

struct BigInt;
// a mod m for the magnitude of a (m >= 1).
uint32_t ecm_residue_mod(const BigInt* a, uint32_t m);

// Builds ecm_n; 1 when N is ready, 0 when a listed factor does not divide
// k*b^n+c (message printed, ecm_n freed).
int ecm_setup_number(double k, uint32_t b, uint32_t n, int32_t c);
// Frees ecm_n.
void ecm_free_number();
