/*
 * Fills the shared dispatch tables family by family, then checks each table for places left empty.
 */
#include "kernels/kernels.h"

#include "fft/fft_dispatch.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "kernels/onepass/x87/x87_onepass.h"
#include "kernels/twopass/common/twopass_rows.h"
#include "kernels/twopass/sse2/records/sse2_twopass_records.h"
#include "kernels/twopass/x87/records/x87_twopass_records.h"

void kernels_register() {
    sse2_onepass_register_tables();
    x87_onepass_register_tables();
    sse2_twopass_register();
    x87_twopass_register();
    // Runs only after all four registrations, since places a later family fills would still count
    // as gaps.
    for (int t = 0; t < DISPATCH_TABLE_COUNT; ++t) {
        const std::string gap = fft_table_gap(t);
        if (!gap.empty()) fft_tables_fatal(gap);
    }
}
