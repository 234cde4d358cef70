// The ten best keys of a block search (MatchList in refine/search_fast.h)
// held in three AVX2 registers while the search ranks, for the AVX2 searches
// of both depths; included only by their AVX2 sources.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "refine/search_fast.h"
#include "refine/x86/kernels_x86.h"

namespace key_lanes_avx2 {

using search_detail::MatchList;
using search_detail::UNSET_KEY;

// The match list's keys (search_fast.h) in three registers, lanes 0 .. 9
// (10 and 11 take whatever moves past the tenth), each flipped by 2^63 so
// that signed comparisons order them as the unsigned keys.
struct KeyLanes {
    __m256i k[3];
};

CORVANE_AVX2 inline KeyLanes key_lanes(const MatchList &list)
{
    alignas(32) std::uint64_t keys[12];
    for (int m = 0; m < MATCH_COUNT; m++)
        keys[m] = list.keys[m] ^ (1ull << 63);
    keys[10] = keys[11] = UNSET_KEY ^ (1ull << 63);
    KeyLanes l;
    for (int g = 0; g < 3; g++)
        l.k[g] = _mm256_load_si256((const __m256i *)(keys + 4 * g));
    return l;
}

CORVANE_AVX2 inline void store_key_lanes(const KeyLanes &l, MatchList *list)
{
    alignas(32) std::uint64_t keys[12];
    for (int g = 0; g < 3; g++)
        _mm256_store_si256((__m256i *)(keys + 4 * g), l.k[g]);
    for (int m = 0; m < MATCH_COUNT; m++)
        list->keys[m] = keys[m] ^ (1ull << 63);
}

// One register of rank_sum's rule: place m takes max(key m - 1, min(key m,
// new key)); `carry` is the key before the register's first place, and
// becomes its last.
CORVANE_AVX2 __attribute__((always_inline)) inline __m256i rank_lanes(__m256i here, __m256i x, __m256i *carry)
{
    const __m256i before = _mm256_blend_epi32(_mm256_permute4x64_epi64(here, 0x90), *carry, 0x03);
    *carry = _mm256_permute4x64_epi64(here, 0xFF);
    const __m256i low = _mm256_blendv_epi8(here, x, _mm256_cmpgt_epi64(here, x));
    return _mm256_blendv_epi8(before, low, _mm256_cmpgt_epi64(low, before));
}

// Ranks one key into the lanes, the key before place 0 being below every
// key; a key above the tenth leaves every place as it was.  Named registers
// rather than a loop, so that the keys stay in registers from one key to the
// next.
CORVANE_AVX2 __attribute__((always_inline)) inline void rank_key(KeyLanes *l, std::uint64_t key)
{
    const __m256i x = _mm256_set1_epi64x((long long)(key ^ (1ull << 63)));
    __m256i carry = _mm256_set1_epi64x((long long)(1ull << 63));  // below every flipped key
    const __m256i k0 = rank_lanes(l->k[0], x, &carry);
    const __m256i k1 = rank_lanes(l->k[1], x, &carry);
    const __m256i k2 = rank_lanes(l->k[2], x, &carry);
    l->k[0] = k0;
    l->k[1] = k1;
    l->k[2] = k2;
}

}  // namespace key_lanes_avx2
