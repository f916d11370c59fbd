// The SSE2 maker: a block is 2^(Levels2+2) doubles, its stride follows from
// the pad, and pass 2's block loop leaves block 0 to its own code in the
// 2^N-c table.
#include "kernels/twopass/sse2/records/sse2_twopass_records.h"

#include "kernels/twopass/sse2/pass1/sse2_twopass_body.h"
#include "kernels/twopass/sse2/pass1/sse2_twopass_entries.h"

namespace {

const uint32_t count_list[] = {1, 0};

uint32_t section_total(uint32_t sections) {
    uint32_t total = 0;
    for (int i = 0; i < 3; ++i) total += (sections >> (11 * i)) & 0x7FF;
    return total;
}

TwoPassTree tree{"sse2_twopass", TABLE_SSE2_MINUS, TABLE_SSE2_PLUS, sse2_twopass_make_record, {}, {}, {}};

}  // namespace

DispatchRecord sse2_twopass_make_record(const TwoPassRow& r) {
    const uint32_t block = 1u << (r.levels2 + 2);
    const uint32_t n = r.length / block;
    if (r.levels2 < 8 || r.levels2 > 13 || r.length % block != 0 || section_total(r.sections) != n)
        fft_tables_fatal(twopass_record_name("sse2_twopass", r) + " has an inconsistent row");
    const TwoPassEntries e = sse2tp::entries(r.family);
    return {r.max_exponent, r.length, r.timing, r.table_bytes, twopass_record_flags(r), r.scratch_bytes,
            r.levels2, e.fft, e.square, e.mul, e.mul_both_transformed, e.family, n,
            static_cast<uint32_t>(1 + r.pad), n - (r.table == TwoPassTable::minus ? 1 : 0), 1, r.sections, 1,
            count_list};
}

std::span<const TwoPassRecord> sse2_twopass_register() {
    sse2tp::register_setup_hook();
    return twopass_register(tree, sse2_twopass_rows());
}
