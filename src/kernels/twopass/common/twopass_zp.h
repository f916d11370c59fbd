// Zero-padded mode's top products, which every two-pass pass 2 writes for
// the final carry pass: the products of the saved high words of a and b at
// positions N .. N+6 of the product.
#pragma once

#include "fft/fft_number.h"
#include "fft/fft_setup.h"

namespace twopass {

inline void zp_products_of(FftNumber a, FftNumber b) {
    static const int rel[7] = {0, 1, 2, 3, -1, -2, -3};
    for (int m = 0; m < 8; ++m) zp_products[m] = 0.0;
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) {
            const int m = rel[i] + rel[j];
            if (m >= 0 && m < 7) zp_products[m] += fft_zp_saved_word(a, i) * fft_zp_saved_word(b, j);
        }
    kernel_state.zp_products_next = zp_products;
}

}  // namespace twopass
