// Zero-padded normalisation variants of the SSE2 one-pass family.
#include "kernels/onepass/sse2/sse2_onepass.h"

void sse2_onepass_norm_rat_zp_plain() {}
void sse2_onepass_norm_rat_zp_plain_chk() {}
void sse2_onepass_norm_rat_zp_mulc() {}
void sse2_onepass_norm_rat_zp_mulc_chk() {}
void sse2_onepass_norm_irr_zp_plain() {}
void sse2_onepass_norm_irr_zp_plain_chk() {}
void sse2_onepass_norm_irr_zp_mulc() {}
void sse2_onepass_norm_irr_zp_mulc_chk() {}
