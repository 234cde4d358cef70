// The eight neighbour fusions of an 8-bit block with AVX2.  Where every
// patch the neighbours read lies inside the plane, none needs mirroring, and
// the sums of two matches go into one register: rows p and p + 1 of a patch
// in one 16-byte half, 7 samples and a zero per 8 bytes.  Near a border the
// table's fusion of one neighbour runs for each in turn.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "refine/fusion.h"
#include "refine/x86/fuse_sums_avx2.h"
#include "refine/x86/kernels_x86.h"

namespace {

// Rows p and p + 1 of the patch whose first sample is at `at`: 8 bytes of
// each, the eighth cleared.  The eighth sample lies in the same row (see
// block_neighbours_inside in refine/fusion.h): nothing past a row's end is
// read.
CORVANE_AVX2 inline __m128i two_rows(const Plane *at, std::size_t width, int p, __m128i seven)
{
    const __m128i upper = _mm_loadl_epi64((const __m128i *)(at + (std::size_t)p * width));
    const __m128i lower = _mm_loadl_epi64((const __m128i *)(at + (std::size_t)(p + 1) * width));
    return _mm_and_si128(_mm_unpacklo_epi64(upper, lower), seven);
}

CORVANE_AVX2 inline __m128i last_row(const Plane *at, std::size_t width, __m128i seven)
{
    return _mm_and_si128(_mm_loadl_epi64((const __m128i *)(at + 6 * width)), seven);
}

CORVANE_AVX2 inline __m256i both(__m128i a, __m128i b)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// Ten sums of the target's patch at `a` (its first sample) against the
// matches' patches at b[k] + offset.
CORVANE_AVX2 inline void ten_sums(const Plane *a, const Plane *const *b, std::ptrdiff_t offset,
                                  std::size_t width, int *sums)
{
    const __m128i seven = _mm_set1_epi64x(0x00FFFFFFFFFFFFFFll);
    const __m256i a01 = _mm256_broadcastsi128_si256(two_rows(a, width, 0, seven));
    const __m256i a23 = _mm256_broadcastsi128_si256(two_rows(a, width, 2, seven));
    const __m256i a45 = _mm256_broadcastsi128_si256(two_rows(a, width, 4, seven));
    const __m256i a6 = _mm256_broadcastsi128_si256(last_row(a, width, seven));
    for (int k = 0; k < MATCH_COUNT; k += 2) {
        const Plane *b0 = b[k] + offset, *b1 = b[k + 1] + offset;
        __m256i s = _mm256_sad_epu8(a01, both(two_rows(b0, width, 0, seven), two_rows(b1, width, 0, seven)));
        s = _mm256_add_epi64(s, _mm256_sad_epu8(a23, both(two_rows(b0, width, 2, seven),
                                                          two_rows(b1, width, 2, seven))));
        s = _mm256_add_epi64(s, _mm256_sad_epu8(a45, both(two_rows(b0, width, 4, seven),
                                                          two_rows(b1, width, 4, seven))));
        s = _mm256_add_epi64(s, _mm256_sad_epu8(a6, both(last_row(b0, width, seven),
                                                         last_row(b1, width, seven))));
        // Each half holds one match's sum in two 64-bit lanes.
        s = _mm256_add_epi64(s, _mm256_srli_si256(s, 8));
        sums[k] = _mm256_cvtsi256_si32(s);
        sums[k + 1] = _mm256_extract_epi32(s, 4);
    }
}

CORVANE_AVX2 void fuse_inside(const KernelTable<Plane> &kernels, Plane *target, int r, int c, const Plane *const *match_planes,
                              const Match *matches, int width)
{
    const std::size_t w = (std::size_t)width;
    // Each match's patch for the reference, by its first sample; a
    // neighbour's is a fixed offset from it.
    const Plane *b[MATCH_COUNT];
    for (int k = 0; k < MATCH_COUNT; k++)
        b[k] = match_planes[k] + (std::size_t)(r + matches[k].row_offset - 3) * w +
               (std::size_t)(c + matches[k].column_offset - 3);
    const Plane *a = target + (std::size_t)(r - 3) * w + (std::size_t)(c - 3);
    for (int dr = -2; dr <= 2; dr += 2)
        for (int dc = -2; dc <= 2; dc += 2) {
            if (dr == 0 && dc == 0)
                continue;
            // Loaded only now: the earlier neighbours' values are in the
            // target, also where a match lies in the target's own plane.
            const std::ptrdiff_t offset = (std::ptrdiff_t)dr * (std::ptrdiff_t)w + dc;
            int sums[MATCH_COUNT];
            std::uint8_t values[MATCH_COUNT];
            ten_sums(a + offset, b, offset, w, sums);
            for (int k = 0; k < MATCH_COUNT; k++)
                values[k] = b[k][offset + 3 * (std::ptrdiff_t)w + 3];
            Plane &site = target[(std::size_t)(r + dr) * w + (std::size_t)(c + dc)];
            site = fuse_match_sums_avx2(kernels, values, sums, site);
        }
}

}  // namespace

void fuse_block_neighbours_avx2(const KernelTable<Plane> &kernels, Plane *target, int r, int c,
                                const Plane *const *match_planes, const Match *matches, int width,
                                int height)
{
    if (block_neighbours_inside(r, c, matches, width, height))
        fuse_inside(kernels, target, r, c, match_planes, matches, width);
    else
        fuse_block_neighbours_in_turn(kernels, target, r, c, match_planes, matches, width, height);
}
