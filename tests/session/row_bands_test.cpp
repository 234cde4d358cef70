// The spatial estimate in bands of rows must give the whole-frame bytes, for
// any band height, in any order of the bands (they run side by side), at the
// frame's borders and on frames no taller than a halo.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "demosaic/demosaic.h"
#include "session/row_bands.h"

namespace {

struct Size {
    int width, height;
};

// Tiny frames (the whole frame within one halo), odd sizes, and one of a few
// dozen rows.
const Size SIZES[] = {{3, 3}, {4, 5}, {9, 7}, {17, 12}, {24, 31}, {33, 66}};
// Bands of 2 rows (halos wider than the band), 4, 6 and 16 rows.
const int BAND_ROWS[] = {2, 4, 6, 16};

template <typename T>
struct Frame {
    std::vector<T> red, green, blue;
    explicit Frame(std::size_t size) : red(size), green(size), blue(size) {}
    RgbPlanesOf<T> planes() { return RgbPlanesOf<T>{red.data(), green.data(), blue.data()}; }
    bool operator==(const Frame &o) const { return red == o.red && green == o.green && blue == o.blue; }
};

template <typename T>
std::vector<T> noise(std::size_t size, int max_value, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<T> v(size);
    for (T &x : v)
        x = (T)(rng() % (unsigned)(max_value + 1));
    return v;
}

void whole_estimate(RgbPlanes p, int width, const Plane *cfa, int height, int)
{
    interpolate_green(p, width, cfa, height);
    interpolate_red_blue(p, width, height);
}

void whole_estimate(RgbPlanes16 p, int width, const Plane16 *cfa, int height, int max_value)
{
    interpolate_green(p, width, cfa, height, max_value);
    interpolate_red_blue(p, width, height, max_value);
}

void whole_reestimate(RgbPlanes p, int width, int height, int)
{
    interpolate_red_blue(p, width, height);
}

void whole_reestimate(RgbPlanes16 p, int width, int height, int max_value)
{
    interpolate_red_blue(p, width, height, max_value);
}

// The bands' first rows, last band first, so that no band can lean on the
// one above it having run.
std::vector<int> bands_backwards(int height, int band_rows)
{
    std::vector<int> firsts;
    for (int first = 0; first < height; first += band_rows)
        firsts.insert(firsts.begin(), first);
    return firsts;
}

template <typename T>
void check_sizes(int max_value)
{
    for (const Size &size : SIZES)
        for (int band_rows : BAND_ROWS) {
            const int width = size.width, height = size.height;
            const std::size_t n = (std::size_t)width * height;
            const std::string name = std::to_string(width) + "x" + std::to_string(height) + ", bands of " +
                                     std::to_string(band_rows) + ", max " + std::to_string(max_value);
            std::vector<unsigned char> scratch(band_scratch_bytes(width, band_rows, sizeof(T)));

            // A new frame's estimate, into planes that hold other bytes.
            const std::vector<T> cfa = noise<T>(n, max_value, 7u + (unsigned)n);
            Frame<T> whole(n), banded(n);
            whole_estimate(whole.planes(), width, cfa.data(), height, max_value);
            banded.red = noise<T>(n, max_value, 1);
            banded.green = noise<T>(n, max_value, 2);
            banded.blue = noise<T>(n, max_value, 3);
            for (int first : bands_backwards(height, band_rows)) {
                const int end = first + band_rows < height ? first + band_rows : height;
                estimate_rows(banded.planes(), cfa.data(), width, height, max_value, first, end, scratch.data());
            }
            EXPECT_TRUE(banded == whole) << name << ": estimate";

            // Red and blue again from another green.  The samples at the
            // other sites must not matter: the banded copy gets noise there.
            Frame<T> before(n);
            before.green = noise<T>(n, max_value, 4);
            before.red = cfa;
            before.blue = cfa;
            Frame<T> again = before;
            whole_reestimate(again.planes(), width, height, max_value);
            Frame<T> bands = before;
            const std::vector<T> junk = noise<T>(n, max_value, 5);
            for (int r = 0; r < height; r++)
                for (int c = 0; c < width; c++) {
                    const std::size_t at = (std::size_t)r * width + c;
                    const bool red_site = r % 2 == 0 && c % 2 == 1, blue_site = r % 2 == 1 && c % 2 == 0;
                    if (!red_site)
                        bands.red[at] = junk[at];
                    if (!blue_site)
                        bands.blue[at] = junk[n - 1 - at];
                }
            for (int first : bands_backwards(height, band_rows)) {
                const int end = first + band_rows < height ? first + band_rows : height;
                reestimate_rows(bands.planes(), width, height, max_value, first, end, scratch.data());
            }
            EXPECT_TRUE(bands == again) << name << ": red and blue again";
        }
}

}  // namespace

TEST(RowBands, BandsGiveTheWholeFrameEstimate8Bit)
{
    check_sizes<Plane>(MAX_VALUE_8);
}

TEST(RowBands, BandsGiveTheWholeFrameEstimate16Bit)
{
    check_sizes<Plane16>(4095);
    check_sizes<Plane16>(65535);
}
