// Families onto the frame's prefetch policies and family tables.
#include "kernels/twopass/sse2/pass1/sse2_twopass_entries.h"

#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"

namespace sse2tp {

namespace {

template <Prefetch PF, Op OP>
void entry() {
    body<PF>(OP);
}

template <Prefetch PF>
TwoPassEntries of(const FamilyTable* family) {
    return {entry<PF, Op::fft>, entry<PF, Op::square>, entry<PF, Op::mul>, entry<PF, Op::mul_both>, family};
}

}  // namespace

TwoPassEntries entries(TwoPassFamily family) {
    switch (family) {
    case TwoPassFamily::write_prefetch:
    case TwoPassFamily::tight: return of<Prefetch::write>(&sse2_twopass_wp_family_table);
    case TwoPassFamily::no_prefetch: return of<Prefetch::none>(&sse2_twopass_family_table);
    default: return of<Prefetch::t1>(&sse2_twopass_family_table);
    }
}

}  // namespace sse2tp
