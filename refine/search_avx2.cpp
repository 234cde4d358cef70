// The AVX2 block search.  The candidates of one search row lie 2 columns
// apart, so a 32-byte load of a source row holds one patch row of four
// candidates 8 columns apart, each in an 8-byte lane: its 7 samples and the
// next one, which a mask clears.  One SAD instruction against the reference
// row (7 samples and a zero in every lane) then adds up that patch row for
// all four; four loads, 2 columns apart, cover sixteen candidates, the widest
// row.  Only the functions below carry the AVX2 target, so nothing compiled
// for AVX2 can leak into code that runs on other processors.
#include "refine/search.h"

#include "refine/search_fast.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include <immintrin.h>

#include <cstring>

namespace {

using namespace search_detail;

#define CORVANE_AVX2 __attribute__((target("avx2")))

// Partial-distance elimination: after this many patch rows, four candidates
// none of which is below the bound any more are not completed.
constexpr int EARLY_ROWS = 4;

// Patch rows from .. to - 1 of the four candidates whose patches start at
// `offset`, `offset` + 8, + 16 and + 24 of the source rows, added to `sum`.
CORVANE_AVX2 __attribute__((always_inline)) inline __m256i
patch_rows(const __m256i *reference, const std::uint8_t *const *rows, int offset, __m256i seven,
           int from, int to, __m256i sum)
{
#pragma GCC unroll 7
    for (int p = from; p < to; p++) {
        __m256i samples =
            _mm256_and_si256(seven, _mm256_loadu_si256((const __m256i *)(rows[p] + offset)));
        sum = _mm256_add_epi64(sum, _mm256_sad_epu8(samples, reference[p]));
    }
    return sum;
}

CORVANE_AVX2 __attribute__((always_inline)) inline void
search_slot_avx2(const SourceRows &source, const SearchWindow &w, const __m256i *reference, int r,
                 int c, int slot, MatchList *list)
{
    const __m256i seven = _mm256_set1_epi64x(0x00FFFFFFFFFFFFFFll);
    // Candidate s + 4k of a row sits in lane k of quarter s.
    const __m256i lane_candidate = _mm256_setr_epi64x(0, 4, 8, 12);

    for (int i = w.row_start; i < w.bottom; i += w.row_step) {
        const int j0 = first_column(w, i), n = row_candidates(w, i);
        if (n == 0)
            continue;
        const std::uint8_t *const *rows = source.row + (i - w.top);
        const int offset = j0 - w.left;
        const __m256i bound = _mm256_set1_epi64x(match_bound(list));
        __m256i sum[4], below = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (int q = 0; q < 4; q++) {
            const __m256i lanes = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n - q), lane_candidate);
            sum[q] = patch_rows(reference, rows, offset + 2 * q, seven, 0, EARLY_ROWS,
                                _mm256_setzero_si256());
            __m256i open = _mm256_and_si256(_mm256_cmpgt_epi64(bound, sum[q]), lanes);
            if (_mm256_testz_si256(open, open))
                continue;
            sum[q] = patch_rows(reference, rows, offset + 2 * q, seven, EARLY_ROWS, PATCH_SIZE, sum[q]);
            below = _mm256_or_si256(below, _mm256_and_si256(_mm256_cmpgt_epi64(bound, sum[q]), lanes));
        }
        if (_mm256_testz_si256(below, below))
            continue;
        // A quarter left incomplete holds partial sums at or above the bound,
        // which the bound below rejects as its complete sums would be.
        alignas(32) long long sums[4][4];
        for (int q = 0; q < 4; q++)
            _mm256_store_si256((__m256i *)sums[q], sum[q]);
        for (int m = 0; m < n; m++) {
            const int s = (int)sums[m & 3][m >> 2];
            if (s < match_bound(list))
                rank_sum(list, s, i - r, j0 + 2 * m - c, slot);
        }
    }
}

CORVANE_AVX2 void search_avx2(const Plane *const *planes, int first, int end_slot,
                              const Plane *reference_plane, int r, int c, int width, int height,
                              CandidateSites sites, Match *matches)
{
    MatchList list;
    reset_match_list(&list, matches);
    const SearchWindow w = search_window(r, c, width, height, sites);
    std::uint8_t patch[PATCH_SIZE][8];
    gather_reference(reference_plane, r, c, width, height, patch);
    __m256i reference[PATCH_SIZE];
    for (int p = 0; p < PATCH_SIZE; p++) {
        long long row;
        std::memcpy(&row, patch[p], 8);
        reference[p] = _mm256_set1_epi64x(row);
    }
    // Nothing is written during one search, so rows gathered here, also from
    // the target's own slot, stay exact until it returns.
    SourceRows source;
    for (int s = first; s < end_slot; s++) {
        gather_source_rows(planes[s], w, width, height, &source);
        search_slot_avx2(source, w, reference, r, c, s, &list);
    }
    finish_match_list(&list);
}

}  // namespace

void search_block_avx2(const Plane *const *planes, int first, int end_slot,
                       const Plane *reference_plane, int r, int c, int width, int height,
                       CandidateSites sites, Match *matches)
{
    search_avx2(planes, first, end_slot, reference_plane, r, c, width, height, sites, matches);
}

#else

// Never chosen where AVX2 cannot exist; kept so that every build links.
void search_block_avx2(const Plane *const *planes, int first, int end_slot,
                       const Plane *reference_plane, int r, int c, int width, int height,
                       CandidateSites sites, Match *matches)
{
    search_block_portable(planes, first, end_slot, reference_plane, r, c, width, height, sites,
                          matches);
}

#endif
