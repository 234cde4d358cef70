// Writes the seed corpus of fuzz_tiff (fuzz/corpus/tiff): small TIFFs of
// every layout the reader takes (8 and 16 bits, grayscale and RGB, strips
// and tiles, each compression, both byte orders), the writer's own files
// with its maxval note, and kinds the reader refuses.
//
//   make_tiff_corpus FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "imageio/tiff.h"
#include "tests/common/tiff_writer.h"

namespace {

TiffFile seed(int spp, int bits, int compression, int predictor, int rows_per_strip, int tile, bool big_endian)
{
    TiffFile f;
    f.width = 19;
    f.height = 13;
    f.spp = spp;
    f.bits = bits;
    f.photometric = spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    f.compression = compression;
    f.predictor = predictor;
    f.rows_per_strip = rows_per_strip;
    f.tile = tile;
    f.big_endian = big_endian;
    f.samples = ramp((std::size_t)f.width * f.height * spp, bits == 8 ? 255 : 65535, bits == 8 ? 37 : 4099);
    return f;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tiff_corpus FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::pair<std::string, TiffFile>> seeds = {
        {"gray8_plain", seed(1, 8, COMPRESSION_NONE, 0, 0, 0, false)},
        {"gray8_lzw_strips", seed(1, 8, COMPRESSION_LZW, 0, 3, 0, false)},
        {"gray8_packbits_tiles", seed(1, 8, COMPRESSION_PACKBITS, 0, 0, 16, true)},
        {"gray16_deflate_predictor", seed(1, 16, COMPRESSION_ADOBE_DEFLATE, 2, 4, 0, false)},
        {"gray16_big_endian_tiles", seed(1, 16, COMPRESSION_NONE, 0, 0, 16, true)},
        {"rgb8_deflate", seed(3, 8, COMPRESSION_DEFLATE, 0, 5, 0, false)},
        {"rgb16_lzw_tiles", seed(3, 16, COMPRESSION_LZW, 2, 0, 16, false)},
    };
    TiffFile palette = seed(1, 8, COMPRESSION_NONE, 0, 0, 0, false);
    palette.photometric = PHOTOMETRIC_PALETTE;
    seeds.push_back({"palette", palette});
    TiffFile separate = seed(3, 8, COMPRESSION_NONE, 0, 0, 0, false);
    separate.planar = PLANARCONFIG_SEPARATE;
    seeds.push_back({"rgb_planes", separate});
    int status = 0;
    for (const auto &[name, file] : seeds)
        if (!write_tiff_file(dir + "/" + name, file)) {
            std::fprintf(stderr, "make_tiff_corpus: cannot write %s/%s\n", dir.c_str(), name.c_str());
            status = 1;
        }
    // The writer's own, with its note of the maxval.
    std::vector<std::uint16_t> rgb = ramp(16 * 9 * 3, 4095, 601);
    for (TiffCompression c : {TiffCompression::none, TiffCompression::deflate, TiffCompression::lzw}) {
        const std::string name = dir + "/written_4095_" + std::to_string((int)c);
        if (write_tiff16(name.c_str(), rgb.data(), 16 * 6, 16, 9, 4095, TiffWriteOptions{c, TiffColour::srgb}) !=
            WriteError::none) {
            std::fprintf(stderr, "make_tiff_corpus: cannot write %s\n", name.c_str());
            status = 1;
        }
    }
    return status;
}
