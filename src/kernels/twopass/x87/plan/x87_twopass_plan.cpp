// The x87 plan: geometry from the selected record, twiddles in long double.
#include "kernels/twopass/x87/plan/x87_twopass_plan.h"

#include <cmath>
#include <new>

#include "fft/fft_dispatch.h"
#include "fft/fft_setup.h"

namespace x87tp {

// Reads the selected record and kernel state to lay out pass 1's and pass 2's tables and work
// areas in one arena. The same build runs twice: plan_bytes runs it on a null base just to add up
// sizes, then plan_build runs it on real memory and fills the tables. Both runs write the shared
// plan, so a sizing run saves it and puts it back.
Plan plan;

namespace {

using twopass::root;

using twopass::Arena;

bool dft(Arena& a, twopass::DftPlan<C>& p, uint32_t m) {
    C* tw = a.take<C>(twopass::dft_table_entries(m));
    // A sizing run has no table to fill, so it only checks that m factors; m = 1 passes with no
    // factors.
    if (!a.base) {
        uint32_t radices[twopass::MAX_STAGES];
        return twopass::dft_factor(m, radices) != 0 || m == 1;
    }
    return twopass::dft_plan_build(p, m, tw);
}

template <typename T = C>
T* roots(Arena& a, uint32_t count, uint64_t step, uint64_t m) {
    T* t = a.take<T>(count);
    if (t)
        for (uint32_t i = 0; i < count; ++i) t[i] = root<x87::LD>(i * step, m);
    return t;
}

// The column DFT's plan and its stages' twiddles copied as Dd for pass 1.
bool column_dft(Arena& a, Plan& P) {
    const bool ok = dft(a, P.col, P.n);
    Dd* t = a.take<Dd>(twopass::dft_table_entries(P.n));
    if (t && ok)
        for (uint32_t s = 0; s < P.col.stage_count; ++s) {
            const twopass::DftStage<C>& st = P.col.stages[s];
            // Keeps the stage's distance from the first stage's twiddles, so the copy has the same
            // layout as the original.
            Dd* d = t + (st.tw - P.col.stages[0].tw);
            for (uint32_t i = 0; i < (st.radix - 1) * st.ns; ++i) d[i] = st.tw[i];
            P.col_stage_tw[s] = d;
        }
    OddRoots& k = P.col_roots;
    k.r3 = x87::Ld2(root<x87::LD>(1, 3).im);
    k.r5_m = x87::Ld2(std::sqrt(x87::LD(5)) / 4);
    k.r5_s1 = x87::Ld2(root<x87::LD>(1, 5).im);
    k.r5_s2 = x87::Ld2(root<x87::LD>(2, 5).im);
    for (uint32_t r = 1; r <= 3; ++r) {
        const C w = root<x87::LD>(r, 7);
        k.r7_c[r - 1] = x87::Ld2(w.re);
        k.r7_s[r - 1] = x87::Ld2(w.im);
    }
    return ok;
}

bool build(Arena& a) {
    const DispatchRecord& rec = *selected_record;
    const KernelState& ks = kernel_state;
    Plan& P = plan;
    P.n = rec.block_count;
    P.Q = 1u << rec.levels2;
    P.real = rec.loop_count != rec.block_count;  // the 2^N-c table's pass 2 does block 0 apart
    P.stride = ks.pass2_block_stride;
    P.step = 2 * ks.kernel_clm;
    // A block must divide into whole strips.
    if (P.n == 0 || P.step == 0 || P.Q % P.step != 0) return false;
    const uint64_t two_n = 4ull * P.n * P.Q;  // 2N
    bool ok = column_dft(a, P);
    P.col_tw = roots<Dd>(a, 4 * P.n, 1, 4 * P.n);
    P.blk0_tw = roots<Dd>(a, P.Q / 2 + 1, 1, 2 * P.Q);
    // For n = 3 and Q = 256, two_n is 3072 and this table has 12 entries; m = 1000 is then
    // rot_hi[3] * rot_lo[232], as 768 + 232 = 1000.
    P.rot_hi = roots<Dd>(a, static_cast<uint32_t>(two_n / 256), 256, two_n);
    P.rot_lo = roots<Dd>(a, 256, 1, two_n);
    P.level_count = 0;
    uint32_t entries = 0;
    // Q = 256 gives spans 256, 64 and 16 at offsets 0, 192 and 240, 252 entries in all.
    for (uint32_t span = P.Q; span >= 16; span /= 4) {
        // level_off holds eight levels, so a larger Q is refused before the write.
        if (P.level_count == 8) return false;
        P.level_off[P.level_count++] = entries;
        entries += 3 * (span / 4);
    }
    Dd* tw = a.take<Dd>(entries);
    if (tw)
        for (uint32_t l = 0, span = P.Q; l < P.level_count; ++l, span /= 4)
            for (uint32_t j = 0; j < span / 4; ++j)
                for (uint32_t m = 1; m <= 3; ++m)
                    tw[P.level_off[l] + 3 * j + m - 1] = root<x87::LD>(static_cast<uint64_t>(j) * m, span);
    P.level_tw = tw;
    P.block_rot = a.take<Dd>(P.Q);
    P.colbuf = a.take<Dd>(P.n);
    P.colwork = a.take<Dd>(P.n);
    P.work = a.take<Dd>(P.Q);
    return ok;
}

}  // namespace

size_t plan_bytes() {
    const DispatchRecord& rec = *selected_record;
    // Pass 2 runs radix-4 levels only.
    if (rec.levels2 < 8 || rec.levels2 % 2 != 0) return 0;
    // The scratch copy of a strip: a row of 64 bytes per block, a gap of
    // norm_page_step after every 32 rows; it must fit the record's bytes.
    if (rec.scratch_bytes != 0) {
        const KernelState& ks = kernel_state;
        const uint64_t n = rec.block_count;
        // Gaps are counted only between rows: n = 32 needs none, n = 33 one. The 64-byte row is
        // four 16-byte positions, hence the strip check.
        if (2 * ks.kernel_clm != 4 || n == 0 || 64 * n + uint64_t{ks.norm_page_step} * ((n - 1) / 32) > rec.scratch_bytes)
            return 0;
    }
    Arena a{nullptr};
    const Plan saved = plan;
    const bool ok = build(a);
    plan = saved;
    return ok ? a.used + 64 : 0;
}

// Ignores build's result, so call it only after plan_bytes returned nonzero for the same record
// and kernel state, with at least that many bytes.
void plan_build(char* mem) {
    Arena a{mem};
    build(a);
}

}  // namespace x87tp
