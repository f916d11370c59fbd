// The work file's cost by its length: a finish (the file read again, the
// line taken, the file written through the door), an add of a new
// assignment to the deferred file, and the look-ups of a round's pass
// (each entry read, its line taken twice), at 1,000 to 100,000 lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/console_output.h"
#include "store/ini.h"
#include "store/settings.h"
#include "store/worktodo.h"

namespace {

constexpr uint32_t FIRST_EXPONENT = 20000003;

void write_work_file(uint32_t lines)
{
    std::string text;
    for (uint32_t i = 0; i < lines; ++i) text += "Factor=" + std::to_string(FIRST_EXPONENT + 2 * i) + ",60\n";
    FILE* f = std::fopen(worktodo_name, "wb");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The finish of the first line, as trial factoring reports a factor.
void BM_Finish(benchmark::State& state)
{
    const uint32_t lines = uint32_t(state.range(0));
    ini_reset();
    for (auto _ : state) {
        state.PauseTiming();
        write_work_file(lines);
        state.ResumeTiming();
        if (work_entry_done(1.0, 2, FIRST_EXPONENT, -1, WORK_DONE_FACTORED, 0) != 1)
            state.SkipWithError("the finish was not written");
    }
    state.SetComplexityN(state.range(0));
}

// A test of an exponent the file does not have, stored as the server
// conversation stores an assignment; taken out again untimed.
void BM_Add(benchmark::State& state)
{
    const uint32_t lines = uint32_t(state.range(0));
    ini_reset();
    write_work_file(lines);
    IniFile* file = ini_load(worktodo_name, 0);
    file->write_through = 0;
    WorkEntry e;
    e.work_type = WORK_TEST;
    e.n = 30000001;
    e.bits = 60;
    for (auto _ : state) {
        work_add_entry(&e);
        state.PauseTiming();
        if (file->lines.size() != lines + 1) state.SkipWithError("the entry was not added");
        ini_delete_line(worktodo_name, lines + 1);
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

// One pass of a round over a file read again: every entry read, and its
// line taken as its validation and its work take it.
void BM_RoundLookups(benchmark::State& state)
{
    const uint32_t lines = uint32_t(state.range(0));
    ini_reset();
    write_work_file(lines);
    for (auto _ : state) {
        ini_load(worktodo_name, 1);
        uint32_t n = 0;
        WorkEntry e;
        for (uint32_t i = 1; work_read_entry(i, &e); ++i) {
            benchmark::DoNotOptimize(work_entry_text(i));
            benchmark::DoNotOptimize(work_entry_text(i));
            ++n;
        }
        if (n != lines) state.SkipWithError("entries missing");
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_Finish)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_Add)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_RoundLookups)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

// In a scratch folder of its own, offline, messages to the results file.
int main(int argc, char** argv)
{
    char folder[] = "/tmp/quarrion_bench_XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) return 1;
    FILE* f = std::fopen("quarr.ini", "w");
    if (!f) return 1;
    std::fputs("UseKestrova=0\n", f);
    std::fclose(f);
    ini_set_file_names(INI_INSTANCE_NONE);
    ini_read_settings();
    quiet_mode = 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::string cmd = std::string("rm -rf '") + folder + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
