// What this machine's SAD instructions allow: the core clock, measured by a
// chain of dependent additions (one per cycle), and the throughput of
// independent 32-byte SADs.  Divided by the 49 samples of a patch, the SAD
// throughput is the ceiling for patch distances per second (README,
// Performance).
#include <benchmark/benchmark.h>

#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include "refine/kernels.h"

namespace {

// 64 dependent additions per round: 64 cycles on any core that adds with a
// latency of one cycle.
void core_clock(benchmark::State &state)
{
    const long long rounds = 1 << 16;
    for (auto _ : state) {
        std::uint64_t x = 0;
        for (long long k = 0; k < rounds; k++) {
            asm volatile(".rept 64\n\taddq $1, %0\n\t.endr" : "+r"(x));
        }
        benchmark::DoNotOptimize(x);
    }
    state.counters["cycles_per_second"] =
        benchmark::Counter((double)state.iterations() * rounds * 64, benchmark::Counter::kIsRate);
}

// Eight independent chains of vpsadbw, enough to cover its latency; each SAD
// compares 32 bytes.
__attribute__((target("avx2"))) std::uint64_t sad_rounds(long long rounds)
{
    __m256i a[8];
    for (int k = 0; k < 8; k++)
        a[k] = _mm256_set1_epi8((char)(k * 17 + 1));
    __m256i b = _mm256_set1_epi8(3);
    for (long long k = 0; k < rounds; k++) {
        asm volatile(
            ".rept 4\n\t"
            "vpsadbw %8, %0, %0\n\tvpsadbw %8, %1, %1\n\tvpsadbw %8, %2, %2\n\tvpsadbw %8, %3, %3\n\t"
            "vpsadbw %8, %4, %4\n\tvpsadbw %8, %5, %5\n\tvpsadbw %8, %6, %6\n\tvpsadbw %8, %7, %7\n\t"
            ".endr"
            : "+x"(a[0]), "+x"(a[1]), "+x"(a[2]), "+x"(a[3]), "+x"(a[4]), "+x"(a[5]), "+x"(a[6]),
              "+x"(a[7])
            : "x"(b));
    }
    __m256i s = a[0];
    for (int k = 1; k < 8; k++)
        s = _mm256_add_epi64(s, a[k]);
    return (std::uint64_t)_mm256_extract_epi64(s, 0);
}

void sad_peak_avx2(benchmark::State &state)
{
    if (!kernel_path_available(KernelPath::avx2)) {
        state.SkipWithError("no AVX2 on this machine");
        return;
    }
    const long long rounds = 1 << 14;
    for (auto _ : state)
        benchmark::DoNotOptimize(sad_rounds(rounds));
    const double sads = (double)state.iterations() * rounds * 32;
    state.counters["sads_per_second"] = benchmark::Counter(sads, benchmark::Counter::kIsRate);
    state.counters["patch_distances_per_second"] =
        benchmark::Counter(sads * 32 / 49, benchmark::Counter::kIsRate);
    state.SetBytesProcessed((long long)(sads * 32));
}

BENCHMARK(core_clock);
BENCHMARK(sad_peak_avx2);

}  // namespace

#endif
