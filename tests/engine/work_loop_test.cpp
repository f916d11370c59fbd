#include "worker_fixture.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
TEST_F(WorkerDir, Debug)
{
    settings("");
    ASSERT_EQ(ll_setup(4253, 0), 0);
    printf("len %d bpw %f levels2 %d layout %d rational %d zp %d\n", fft_length, fft_bpw, levels2, fft_current_layout(), rational_fft, zero_padded);
    for (uint32_t i = 0; i < uint32_t(fft_length); ++i) fft_set_word(ll_number, i, 0);
    fft_set_word(ll_number, 3, 4);
    int32_t v; fft_get_word(ll_number, 3, &v); printf("w3 %d raw %g\n", v, *fft_word_address(ll_number,3));
    norm_variant_index = 1;
    fft_addin_at_bit(-2, 0);
    fft_square(ll_number);
    printf("flags %d sumin %g sumout %g maxerr %g\n", fft_error_flags, fft_header(ll_number)->sumin, fft_header(ll_number)->sumout, maxerr);
}
