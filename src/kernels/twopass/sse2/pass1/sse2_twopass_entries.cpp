// Families onto the frame's prefetch policies and family tables.
#include "kernels/twopass/sse2/pass1/sse2_twopass_entries.h"

#include "cpu/cpu.h"
#include "kernels/twopass/sse2/common/sse2_twopass.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"

namespace sse2tp {

namespace {

template <Prefetch PF, Op OP>
void entry() {
    body<PF>(OP);
}

// PREFETCHW where the processor runs it, the same lines with a plain
// prefetch where CpuSupports3DNow=1 claims it for one that does not.
template <Prefetch PF, Prefetch Plain, Op OP>
void entry_wp() {
    if (cpu_write_prefetch) body<PF>(OP);
    else body<Plain>(OP);
}

template <Prefetch PF>
TwoPassEntries of(const FamilyTable* family) {
    return {entry<PF, Op::fft>, entry<PF, Op::square>, entry<PF, Op::mul>, entry<PF, Op::mul_both>, family};
}
template <Prefetch PF, Prefetch Plain>
TwoPassEntries of_wp() {
    return {entry_wp<PF, Plain, Op::fft>, entry_wp<PF, Plain, Op::square>, entry_wp<PF, Plain, Op::mul>,
            entry_wp<PF, Plain, Op::mul_both>, &sse2_twopass_wp_family_table};
}

}  // namespace

TwoPassEntries entries(TwoPassFamily family) {
    switch (family) {
    case TwoPassFamily::write_prefetch: return of_wp<Prefetch::write, Prefetch::write_plain>();
    case TwoPassFamily::tight: return of_wp<Prefetch::tight, Prefetch::tight_plain>();
    case TwoPassFamily::no_prefetch: return of<Prefetch::none>(&sse2_twopass_family_table);
    default: return of<Prefetch::t1>(&sse2_twopass_family_table);
    }
}

}  // namespace sse2tp
