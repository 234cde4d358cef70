// The 8-bit AVX2 block search: every sum of a batch of slots at once
// (sad8_avx2.h), then only the few candidates that can rank, by their keys.
#include "refine/x86/key_lanes_avx2.h"
#include "refine/x86/sad8_avx2.h"

namespace {

using namespace sad8_avx2;
using namespace key_lanes_avx2;

CORVANE_AVX2 void search_avx2(const BlockSearch<Plane> &s, int r, int c, Match *matches)
{
    const Plane *const *planes = s.planes;
    const int first = s.first, end_slot = s.end_slot, width = s.width, height = s.height;
    MatchList list;
    reset_match_list(&list);
    KeyLanes keys = key_lanes(list);
    SadSearch b;
    start_block_search(s.reference, r, c, width, height, s.sites, &b);
    const SearchWindow &w = b.w;
    // First every sum of a batch of slots; then the tenth smallest of every
    // slot's lowest sums per lane, which belong to distinct candidates,
    // bounds the tenth match from above, and only the few candidates at or
    // below it are ranked, by their keys.
    __m256i row_sums[SLOTS_AT_ONCE][2 * SEARCH_REACH];
    __m256i lowest[SLOTS_AT_ONCE];
    for (int base = first; base < end_slot; base += SLOTS_AT_ONCE) {
        const int count = std::min(SLOTS_AT_ONCE, end_slot - base);
        batch_sums(b, planes, base, count, width, height, row_sums, lowest);
        store_key_lanes(keys, &list);
        const int bound =
            std::min(std::min(tenth_lane_minimum(lowest, count), 12495) + 1, match_bound(&list));
        const __m256i below = _mm256_set1_epi16((short)bound);
        for (int k = 0; k < count; k++) {
            // A slot none of whose lane minima is below the bound has no sum
            // below it.
            if (!_mm256_movemask_epi8(_mm256_cmpgt_epi16(below, lowest[k])))
                continue;
            // Few sums lie below the bound: rows are looked at four at once
            // by their lane minimum, and one by one only where it is below.
            const __m256i *sums_of_slot = row_sums[k];
            for (int t0 = 0; t0 < b.row_count; t0 += ROWS_AT_ONCE) {
                const int t_end = std::min(t0 + ROWS_AT_ONCE, b.row_count);
                __m256i m = sums_of_slot[t0];
                for (int t = t0 + 1; t < t_end; t++)
                    m = _mm256_min_epu16(m, sums_of_slot[t]);
                if (!_mm256_movemask_epi8(_mm256_cmpgt_epi16(below, m)))
                    continue;
                for (int t = t0; t < t_end; t++) {
                    unsigned open = (unsigned)_mm256_movemask_epi8(
                                        _mm256_cmpgt_epi16(below, sums_of_slot[t])) &
                                    0x55555555u;
                    if (!open)
                        continue;
                    alignas(32) std::uint16_t sums[16];
                    _mm256_store_si256((__m256i *)sums, sums_of_slot[t]);
                    const int i = w.row_start + t * w.row_step;
                    const int j0 = b.rl.first_column[i & 1];
                    while (open) {
                        const int e = __builtin_ctz(open) / 2;
                        open &= open - 1;
                        rank_key(&keys, match_key(sums[e], i - r, j0 + 2 * e - c, base + k));
                    }
                }
            }
        }
    }
    store_key_lanes(keys, &list);
    finish_match_list(&list, s.depth, matches);
}

CORVANE_AVX2 int block_sums(const BlockSearch<Plane> &s, int r, int c, int *sums)
{
    const Plane *const *planes = s.planes;
    const int first = s.first, end_slot = s.end_slot, width = s.width, height = s.height;
    SadSearch b;
    start_block_search(s.reference, r, c, width, height, s.sites, &b);
    __m256i row_sums[SLOTS_AT_ONCE][2 * SEARCH_REACH];
    __m256i lowest[SLOTS_AT_ONCE];
    int n = 0;
    __m256i seen = _mm256_setzero_si256();
    for (int base = first; base < end_slot; base += SLOTS_AT_ONCE) {
        const int count = std::min(SLOTS_AT_ONCE, end_slot - base);
        batch_sums(b, planes, base, count, width, height, row_sums, lowest);
        for (int k = 0; k < count; k++) {
            seen = _mm256_xor_si256(seen, lowest[k]);
            if (!sums)
                continue;
            for (int t = 0; t < b.row_count; t++) {
                const int i = b.w.row_start + t * b.w.row_step;
                const int lanes = b.rl.count[i & 1];
                alignas(32) std::uint16_t row[16];
                _mm256_store_si256((__m256i *)row, row_sums[k][t]);
                for (int e = 0; e < lanes; e++)
                    sums[n + e] = row[e];
                n += lanes;
            }
        }
        if (!sums) {
            // Every slot has the same candidates.
            int per_slot = 0;
            for (int t = 0; t < b.row_count; t++)
                per_slot += b.rl.count[(b.w.row_start + t * b.w.row_step) & 1];
            n += per_slot * count;
        }
    }
    // Keeps the sums from being optimised away when nothing is stored.
    asm volatile("" : : "x"(seen));
    return n;
}

}  // namespace

void search_block_avx2(const BlockSearch<Plane> &search, int r, int c, Match *matches)
{
    search_avx2(search, r, c, matches);
}

int block_sums_avx2(const BlockSearch<Plane> &search, int r, int c, int *sums)
{
    return block_sums(search, r, c, sums);
}
