#include "store/work_door.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "store/ini.h"
#include "store/worktodo.h"

namespace {

constexpr size_t NONE = size_t(-1);
// Beyond this many cells of the common-lines table, the changed middle is
// taken as removed and added whole.
constexpr size_t TABLE_CELLS = size_t(4) << 20;

enum class Fate { keep, remove, rewrite };

struct BaseChange {
    Fate fate = Fate::keep;
    const IniLine* to = nullptr;
};

// A new line of mine and the base line it follows (NONE: the top).
struct Insert {
    size_t after;
    const IniLine* line;
};

// For each base line, the mine line it stays as (NONE: removed), by the
// longest common run of lines between the common head and tail.
std::vector<size_t> common_lines(const std::vector<std::string>& b, const std::vector<std::string>& m)
{
    const size_t nb = b.size(), nm = m.size();
    std::vector<size_t> match(nb, NONE);
    size_t head = 0;
    while (head < nb && head < nm && b[head] == m[head]) {
        match[head] = head;
        ++head;
    }
    size_t tail = 0;
    while (tail < nb - head && tail < nm - head && b[nb - 1 - tail] == m[nm - 1 - tail]) {
        match[nb - 1 - tail] = nm - 1 - tail;
        ++tail;
    }
    const size_t rb = nb - head - tail, rm = nm - head - tail;
    if (rb == 0 || rm == 0 || (rb + 1) * (rm + 1) > TABLE_CELLS) return match;
    // run[i][j]: the longest common run of b[head+i..] and m[head+j..].
    std::vector<uint32_t> run((rb + 1) * (rm + 1), 0);
    const auto at = [rm](size_t i, size_t j) { return i * (rm + 1) + j; };
    for (size_t i = rb; i-- > 0;)
        for (size_t j = rm; j-- > 0;)
            run[at(i, j)] = b[head + i] == m[head + j] ? run[at(i + 1, j + 1)] + 1
                                                       : std::max(run[at(i + 1, j)], run[at(i, j + 1)]);
    for (size_t i = 0, j = 0; i < rb && j < rm;) {
        if (b[head + i] == m[head + j]) {
            match[head + i] = head + j;
            ++i;
            ++j;
        } else if (run[at(i + 1, j)] >= run[at(i, j + 1)]) {
            ++i;
        } else {
            ++j;
        }
    }
    return match;
}

// A rewrite keeps the line's number and kind (a test's bits or P-1 mark, a
// Pfactor's depth); other pairs are a removal and a new line.
bool rewrite_of(const std::string& from, const std::string& to)
{
    const size_t ef = from.find('='), et = to.find('=');
    WorkEntry a, b;
    if (ef == std::string::npos || et == std::string::npos ||
        !work_parse_text(from.substr(0, ef), from.substr(ef + 1), &a) ||
        !work_parse_text(to.substr(0, et), to.substr(et + 1), &b))
        return false;
    return a.work_type == b.work_type && a.k == b.k && a.b == b.b && a.n == b.n && a.c == b.c;
}

// What a line is, for a merge: whether a pair of texts is one line
// changed, and whether a disk line is the base line's thing.
struct LineIdentity {
    bool (*rewrite)(const std::string& from, const std::string& to);
    bool (*same)(const std::string& disk, const std::string& base);
    bool one_line_each;  // a new line of a thing already on disk replaces it
};

// A setting is its key, compared as the store compares keys; a line
// without '=' is only its text.
bool same_setting(const std::string& a, const std::string& b)
{
    const size_t ea = a.find('='), eb = b.find('=');
    return ea != std::string::npos && eb != std::string::npos && ea > 0 &&
           ini_key_equal(a.substr(0, ea), b.substr(0, eb).c_str());
}

const LineIdentity WORK_LINES = {rewrite_of, work_same_line, false};
const LineIdentity SETTING_LINES = {same_setting, same_setting, true};

std::vector<IniLine> door_merge(const std::vector<IniLine>& base, const std::vector<IniLine>& mine,
                                const std::vector<IniLine>& disk, const LineIdentity& identity)
{
    std::vector<std::string> bt, mt, dt;
    for (const IniLine& l : base) bt.push_back(ini_line_text(l));
    for (const IniLine& l : mine) mt.push_back(ini_line_text(l));
    for (const IniLine& l : disk) dt.push_back(ini_line_text(l));
    const std::vector<size_t> match = common_lines(bt, mt);

    // What became of each base line, and the new lines, hunk by hunk.
    std::vector<BaseChange> change(base.size());
    std::vector<Insert> inserts;
    size_t anchor = NONE;
    for (size_t i = 0, j = 0; i < base.size() || j < mine.size();) {
        std::vector<size_t> removed, added;
        while (i < base.size() && match[i] == NONE) removed.push_back(i++);
        const size_t next = i < base.size() ? match[i] : mine.size();
        while (j < next) added.push_back(j++);
        size_t r = 0, a = 0, after = anchor;
        while (r < removed.size() && a < added.size()) {
            if (identity.rewrite(bt[removed[r]], mt[added[a]])) {
                change[removed[r]] = {Fate::rewrite, &mine[added[a]]};
                after = removed[r];
                ++r;
                ++a;
            } else if (removed.size() - r >= added.size() - a) {
                change[removed[r++]].fate = Fate::remove;
            } else {
                inserts.push_back({after, &mine[added[a++]]});
            }
        }
        for (; r < removed.size(); ++r) change[removed[r]].fate = Fate::remove;
        for (; a < added.size(); ++a) inserts.push_back({after, &mine[added[a]]});
        if (i < base.size()) {
            anchor = i;
            ++i;
            ++j;
        }
    }

    // Each base line's line on disk now: the same text first, else the
    // first line of the same work not taken yet.
    std::vector<size_t> on_disk(base.size(), NONE);
    std::vector<bool> taken(disk.size(), false);
    std::unordered_map<std::string, std::deque<size_t>> by_text;
    for (size_t d = 0; d < disk.size(); ++d) by_text[dt[d]].push_back(d);
    for (size_t i = 0; i < base.size(); ++i) {
        auto it = by_text.find(bt[i]);
        while (it != by_text.end() && !it->second.empty() && taken[it->second.front()]) it->second.pop_front();
        if (it != by_text.end() && !it->second.empty()) {
            on_disk[i] = it->second.front();
            it->second.pop_front();
        } else {
            for (size_t d = 0; d < disk.size(); ++d)
                if (!taken[d] && identity.same(dt[d], bt[i])) {
                    on_disk[i] = d;
                    break;
                }
        }
        if (on_disk[i] != NONE) taken[on_disk[i]] = true;
    }

    // A new line goes after the disk line of the base line it follows, or
    // of the nearest earlier one still there; else at the top.
    std::vector<Fate> disk_fate(disk.size(), Fate::keep);
    std::vector<const IniLine*> disk_to(disk.size(), nullptr);
    for (size_t i = 0; i < base.size(); ++i)
        if (on_disk[i] != NONE) {
            disk_fate[on_disk[i]] = change[i].fate;
            disk_to[on_disk[i]] = change[i].to;
        }
    std::vector<std::vector<const IniLine*>> after_disk(disk.size());
    std::vector<const IniLine*> top;
    for (const Insert& ins : inserts) {
        // A setting that another process added meanwhile takes this value
        // in its own line: one key, one line.
        size_t there = NONE;
        if (identity.one_line_each)
            for (size_t d = 0; d < disk.size() && there == NONE; ++d)
                if (!taken[d] && identity.same(dt[d], ini_line_text(*ins.line))) there = d;
        if (there != NONE) {
            taken[there] = true;
            disk_fate[there] = Fate::rewrite;
            disk_to[there] = ins.line;
            continue;
        }
        size_t b = ins.after;
        while (b != NONE && on_disk[b] == NONE) b = b == 0 ? NONE : b - 1;
        (b == NONE ? top : after_disk[on_disk[b]]).push_back(ins.line);
    }

    std::vector<IniLine> out;
    for (const IniLine* l : top) out.push_back(*l);
    for (size_t d = 0; d < disk.size(); ++d) {
        if (disk_fate[d] == Fate::keep) out.push_back(disk[d]);
        else if (disk_fate[d] == Fate::rewrite) out.push_back(*disk_to[d]);
        for (const IniLine* l : after_disk[d]) out.push_back(*l);
    }
    return out;
}

}  // namespace

std::vector<IniLine> work_door_merge(const std::vector<IniLine>& base, const std::vector<IniLine>& mine,
                                     const std::vector<IniLine>& disk)
{
    return door_merge(base, mine, disk, WORK_LINES);
}

std::vector<IniLine> settings_door_merge(const std::vector<IniLine>& base, const std::vector<IniLine>& mine,
                                         const std::vector<IniLine>& disk)
{
    return door_merge(base, mine, disk, SETTING_LINES);
}
