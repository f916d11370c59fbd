// One whole ECM curve of 2^1277-1 (B1 = 5000, B2 = 10^8, a fixed sigma)
// with 8 and with 300 MB for its stage 2. A small N leaves a stage 2 of
// many small numbers, where more memory must buy a plan at least as fast,
// never a slower one: the two times should match.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "../common/scratch_main.h"
#include "cpu/cpu.h"
#include "factor/ecm_pm1/ecm_driver.h"
#include "factor/ecm_pm1/factor_common.h"
#include "kernels/kernels.h"
#include "platform/console_output.h"
#include "store/ini.h"
#include "store/settings.h"

namespace {

uint32_t memory_mb = 8;
uint32_t bench_memory() { return memory_mb; }

void one_curve(benchmark::State& state)
{
    memory_mb = uint32_t(state.range(0));
    for (auto _ : state) {
        // Each curve from its start: no save file of the one before.
        std::remove("e0001277");
        if (ecm_run(1.0, 2, 1277, -1, 5000, 0, 100000000, 1, 777) != ECM_DONE)
            state.SkipWithError("the curve did not finish");
    }
    state.SetLabel(std::to_string(memory_mb) + " MB");
}
BENCHMARK(one_curve)->Arg(8)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    return bench_scratch_main(argc, argv, [] {
        factor_hooks.memory_now = bench_memory;
        factor_hooks.max_memory = bench_memory;
    });
}
