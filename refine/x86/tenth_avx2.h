// The tenth smallest of a few dozen sums with AVX2, without a branch on their
// values, for the AVX2 block searches (8- and 16-bit); included only by their
// AVX2 sources.  Each lane's count of greater values is taken by comparing
// every value with all lanes at once, where each step of a bisection or an
// insertion mispredicts.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "refine/search.h"

namespace tenth_avx2 {

// Lane indices that move the lanes of each 8-bit mask to the front, in
// order: the compress step of gathering the lanes below a bound.
struct CompressTable {
    std::uint64_t lanes[256];
};

constexpr CompressTable make_compress_table()
{
    CompressTable t{};
    for (int mask = 0; mask < 256; mask++) {
        std::uint64_t packed = 0;
        int n = 0;
        for (int e = 0; e < 8; e++)
            if (mask & (1 << e))
                packed |= (std::uint64_t)e << (8 * n++);
        t.lanes[mask] = packed;
    }
    return t;
}

constexpr CompressTable COMPRESS = make_compress_table();

// The tenth smallest of the n values (as a multiset; NO_SUM when there are
// fewer than ten), which are also the first n lanes of x[0 .. REGS), the
// others NO_SUM (above every sum): the least lane with at least ten lanes at
// or below it.
template <int REGS, int NO_SUM>
__attribute__((target("avx2"), always_inline)) inline int tenth_of_lanes(const __m256i *x,
                                                                         const std::int32_t *values, int n)
{
    __m256i greater[REGS];
    for (int g = 0; g < REGS; g++)
        greater[g] = _mm256_setzero_si256();
    for (int i = 0; i < n; i++) {
        const __m256i b = _mm256_set1_epi32(values[i]);
        for (int g = 0; g < REGS; g++)
            greater[g] = _mm256_sub_epi32(greater[g], _mm256_cmpgt_epi32(b, x[g]));
    }
    // Lanes with at least ten at or below them: at most n - 10 greater.
    const __m256i most = _mm256_set1_epi32(n - MATCH_COUNT + 1);
    __m256i best = _mm256_set1_epi32(NO_SUM);
    for (int g = 0; g < REGS; g++)
        best = _mm256_min_epi32(
            best, _mm256_blendv_epi8(_mm256_set1_epi32(NO_SUM), x[g], _mm256_cmpgt_epi32(most, greater[g])));
    __m128i h = _mm_min_epi32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
    h = _mm_min_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_min_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    return _mm_cvtsi128_si32(h);
}

// Values gathered for tenth_of_gathered at most.
constexpr int GATHERED_AT_MOST = 32;

// The tenth smallest of gathered[0 .. n), n <= GATHERED_AT_MOST (NO_SUM when
// n < 10); gathered[] holds GATHERED_AT_MOST readable values.
template <int NO_SUM>
__attribute__((target("avx2"))) inline int tenth_of_gathered(const std::int32_t *gathered, int n)
{
    __m256i x[GATHERED_AT_MOST / 8];
    for (int g = 0; g < GATHERED_AT_MOST / 8; g++) {
        // Lanes past the n gathered ones lifted above every sum.
        const __m256i lane = _mm256_add_epi32(_mm256_set1_epi32(8 * g), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        x[g] = _mm256_blendv_epi8(_mm256_set1_epi32(NO_SUM), _mm256_loadu_si256((const __m256i *)(gathered + 8 * g)),
                                  _mm256_cmpgt_epi32(_mm256_set1_epi32(n), lane));
    }
    return tenth_of_lanes<GATHERED_AT_MOST / 8, NO_SUM>(x, gathered, n);
}

}  // namespace tenth_avx2
