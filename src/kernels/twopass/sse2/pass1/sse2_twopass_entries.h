// The entry points of the SSE2 two-pass families: every record of a family
// runs the one frame (its geometry comes from the selected record), so the
// four entries of a family serve all its records.
#pragma once

#include "kernels/twopass/common/twopass_rows.h"

namespace sse2tp {

TwoPassEntries entries(TwoPassFamily family);

}  // namespace sse2tp
