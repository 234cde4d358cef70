// The 8-bit row projection with SSE2: eight centres at once from seven
// widened loads, split by parity into the two halves of the row.
#include <emmintrin.h>

#include <cstring>

#include "refine/projections.h"
#include "refine/x86/kernels_x86.h"

namespace {

void project_row(const Plane *row, int width, RowSum<Plane> *even, RowSum<Plane> *odd)
{
    // Centres 3 .. width - 4: groups of eight from an even centre, the rest
    // one by one.
    auto one = [&](int x) {
        int sum = 0;
        for (int q = -3; q <= 3; q++)
            sum += row[x + q];
        RowSum<Plane> *half = (x & 1) ? odd : even;
        half[x >> 1] = (RowSum<Plane>)sum;
    };
    one(3);
    int x = 4;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 7 <= width - 4; x += 8) {
        __m128i sum = zero;
        for (int q = -3; q <= 3; q++)
            sum = _mm_add_epi16(
                sum, _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(row + x + q)), zero));
        // Words x, x + 2, x + 4, x + 6 to the low half, the odd ones high.
        sum = _mm_shufflelo_epi16(sum, _MM_SHUFFLE(3, 1, 2, 0));
        sum = _mm_shufflehi_epi16(sum, _MM_SHUFFLE(3, 1, 2, 0));
        sum = _mm_shuffle_epi32(sum, _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storel_epi64((__m128i *)(even + (x >> 1)), sum);
        _mm_storel_epi64((__m128i *)(odd + (x >> 1)), _mm_unpackhi_epi64(sum, sum));
    }
    for (; x <= width - 4; x++)
        one(x);
}

}  // namespace

void project_rows_sse2(const Plane *plane, int width, int height, int first, int end,
                       RowSum<Plane> *projection)
{
    (void)height;
    const std::size_t stride = projection_stride(width);
    for (int y = first; y < end; y++) {
        RowSum<Plane> *even = projection + 2 * (std::size_t)y * stride, *odd = even + stride;
        std::memset(even, 0, 2 * stride * sizeof(RowSum<Plane>));
        if (width >= 7)
            project_row(plane + (std::size_t)y * width, width, even, odd);
    }
}
