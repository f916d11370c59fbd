// The x87 maker: a block is 2^Levels2 pairs, 4160 bytes a page plus 64, and
// pass 2's block loop leaves block 0 to its own code in the 2^N-c table. A
// record with scratch bytes holds a strip's rows packed, 64 bytes each, 64
// more after every 32 from 128 blocks on.
#include "kernels/twopass/x87/records/x87_twopass_records.h"

#include "kernels/twopass/x87/pass1/x87_twopass_body.h"

namespace {

TwoPassTree tree{"x87_twopass", TABLE_X87_MINUS, TABLE_X87_PLUS, x87_twopass_make_record, {}, {}, {}};

}  // namespace

std::string x87_twopass_record_name(const TwoPassRow& r) {
    std::string s = "x87_twopass_" + std::to_string(r.length);
    if (r.table == TwoPassTable::ac) s += "_ac";
    if (r.family == TwoPassFamily::prefetch) s += "_pf";
    return s;
}

DispatchRecord x87_twopass_make_record(const TwoPassRow& r) {
    const uint32_t block = 2u << r.levels2;  // doubles
    const uint32_t n = r.length / block;
    const bool family_ok = r.family == TwoPassFamily::generic || r.family == TwoPassFamily::prefetch;
    const bool levels_ok = r.levels2 == 8 || r.levels2 == 10 || r.levels2 == 12;
    const uint32_t copy = n >= 128 ? 64 * n + 64 * ((n - 1) / 32) : 64 * n;
    const bool scratch_ok = r.scratch_bytes == 0 || (r.levels2 > 8 && r.clm == 1 && r.scratch_bytes >= copy);
    if (!levels_ok || r.length % block != 0 || n < 2 || r.pad != 0 || !scratch_ok || (r.clm != 1 && r.clm != 2) ||
        !family_ok)
        fft_tables_fatal(x87_twopass_record_name(r) + " has an inconsistent row");
    const TwoPassEntries e = x87tp::entries(r.family);
    return {r.max_exponent, r.length, r.timing, r.table_bytes, twopass_record_flags(r), r.scratch_bytes,
            r.levels2, e.fft, e.square, e.mul, e.mul_both_transformed, e.family, n,
            1, n - (r.table == TwoPassTable::minus ? 1 : 0), 1, r.sections, 1, nullptr};
}

std::span<const TwoPassRecord> x87_twopass_register() {
    x87tp::register_setup_hook();
    return twopass_register(tree, x87_twopass_rows());
}
