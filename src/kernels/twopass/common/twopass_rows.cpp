// Two-pass rows into dispatch records and their places.
#include "kernels/twopass/common/twopass_rows.h"

std::string twopass_record_name(const char* prefix, const TwoPassRow& r) {
    std::string s = std::string(prefix) + "_" + std::to_string(r.length);
    if (r.table == TwoPassTable::ac) s += "_ac";
    s += "_l" + std::to_string(r.levels2);
    switch (r.family) {
    case TwoPassFamily::write_prefetch:
    // Tight rows need the write prefetch too, so they share _wp and differ by the last suffix:
    // prefix p, length 10240, levels 8, clm 4 in the minus table gives p_10240_l8_wp_clm4_tight.
    case TwoPassFamily::tight: s += "_wp"; break;
    case TwoPassFamily::no_prefetch: s += "_np"; break;
    case TwoPassFamily::prefetch: s += "_pf"; break;
    case TwoPassFamily::generic: break;
    }
    s += "_clm" + std::to_string(r.clm);
    if (r.family == TwoPassFamily::tight) s += "_tight";
    return s;
}

uint32_t twopass_record_flags(const TwoPassRow& r) {
    uint32_t f = 2 * r.clm | r.cache_kb << RECORD_CACHE_SHIFT;
    if (r.family == TwoPassFamily::write_prefetch || r.family == TwoPassFamily::tight)
        f |= RECORD_NEEDS_WRITE_PREFETCH;
    if (r.family == TwoPassFamily::prefetch) f |= RECORD_NEEDS_PREFETCH;
    return f;
}

std::span<const TwoPassRecord> twopass_register(TwoPassTree& tree, std::span<const TwoPassRow> rows) {
    // Once records exist, later calls ignore rows but still append to the tables below.
    if (tree.made.empty()) {
        size_t counts[2] = {0, 0};
        // The comparison serves as the index: 0 for minus, 1 for ac.
        for (const TwoPassRow& r : rows) ++counts[r.table == TwoPassTable::ac];
        for (int t = 0; t < 2; ++t) tree.records[t].reserve(counts[t]);
        std::vector<const TwoPassRow*> order[2];
        for (const TwoPassRow& r : rows) {
            const int t = r.table == TwoPassTable::ac;
            tree.records[t].push_back(tree.make(r));
            tree.places[t].push_back(r.place);
            order[t].push_back(&r);
        }
        // Addresses are taken only after both vectors are full, so no push_back can move a record
        // that made points at. The row pointers lead into the caller's rows, which must outlive
        // the tree. Minus records come first, whatever the order of rows.
        for (int t = 0; t < 2; ++t)
            for (size_t i = 0; i < order[t].size(); ++i) tree.made.push_back({order[t][i], &tree.records[t][i]});
    }
    const int tables[2] = {tree.table_minus, tree.table_ac};
    for (int t = 0; t < 2; ++t) {
        if (tree.records[t].empty()) continue;
        if (!fft_table_append(tables[t], tree.records[t].data(), tree.places[t].data(), tree.records[t].size()))
            fft_tables_fatal(std::string(tree.prefix) + " records clash with a table's places or lengths");
    }
    return tree.made;
}
