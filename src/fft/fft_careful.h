// The careful square: x squared through the two halves of x, each
// transformed on its own, so that no product carries the full round-off of
// a plain square. An iteration that failed with a reproducible round-off
// error is redone with it.
#pragma once

#include "fft/fft_number.h"

// x := x^2 as h^2 + 2hl + l^2, where h holds the upper half of x's words and
// l the lower half. Without room for the two halves, fallback(x) runs in
// its place (the caller's choice: flag a failure, or square plainly).
// before_last, when given, runs with context after h^2 and before l^2: an
// add-in it places goes into the result. fft_error_flags is cleared at the
// end; the round-off of these products is not checked.
void fft_careful_square(FftNumber x, void (*fallback)(FftNumber x),
                        void (*before_last)(void* context), void* context);
