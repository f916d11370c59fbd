// The careful square from the two halves of a number.
#include "fft/fft_careful.h"

#include <cstdint>

#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"

// With x = h + l, the square is gathered in x as h^2 + 2hl + l^2; h and l are temporaries, freed
// on both paths.
void fft_careful_square(FftNumber x, void (*fallback)(FftNumber x),
                        void (*before_last)(void* context), void* context)
{
    FftNumber h = fft_number_alloc();
    FftNumber l = fft_number_alloc();
    if (!h || !l) {
        if (h) fft_number_free(h);
        if (l) fft_number_free(l);
        fallback(x);
        return;
    }
    fft_number_copy(x, h);
    fft_number_copy(x, l);
    const uint32_t len = uint32_t(fft_length);
    for (uint32_t i = 0; i < len / 2; ++i) fft_set_word(h, i, 0);
    for (uint32_t i = len / 2; i < len; ++i) fft_set_word(l, i, 0);
    norm_variant_index = 0;
    if (!generic_reduction) postfft_flag = 0;
    fft_set_addin(0);
    fft_forward(h, h);
    fft_forward(l, l);
    // This product must come first, as the next ones overwrite the transforms of h and l with
    // their squares.
    fft_mul_both_transformed(h, l, x);
    fft_mul_both_transformed(h, h, h);
    // An add-in placed now enters l^2, which is added once; in hl it would be doubled below.
    if (before_last) before_last(context);
    fft_mul_both_transformed(l, l, l);
    fft_add_quick(x, x, x);
    fft_add_quick(h, x, x);
    fft_add(l, x, x);
    fft_error_flags = 0;
    fft_number_free(h);
    fft_number_free(l);
}
