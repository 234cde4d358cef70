// The whole run on one arbitrary CFA file (seeds of PNM and TIFF files) that
// stands for all four frames (a pattern without a conversion names the same
// file for every frame), with the same file as the true frames and the
// output going nowhere.  Frames above
// MAX_PIXELS are skipped for speed: the refinement's cost grows with the frame,
// and the limits on large frames are checked by the bad-input table.  The
// input's length picks the kernel path (the baseline one where the chosen
// one cannot run), so every path's table runs under the sanitizers, each
// input always on the same one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "driver/cli.h"
#include "fuzz/memfile.h"
#include "imageio/pnm.h"
#include "imageio/tiff.h"
#include "refine/kernels.h"

namespace {

MemFile input;
char output_path[] = "/dev/null";
char truth_path[96];  // a link ending in "ppm", so the run measures against the input
char link_dir[] = "/tmp/corvane-fuzz-XXXXXX";

void remove_link()
{
    std::remove(truth_path);
    std::remove(link_dir);
}

constexpr long long MAX_PIXELS = 24 * 24;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    input = make_mem_file("input");
    if (!mkdtemp(link_dir))
        std::abort();
    std::snprintf(truth_path, sizeof truth_path, "%s/true.ppm", link_dir);
    if (symlink(input.path, truth_path) != 0)
        std::abort();
    std::atexit(remove_link);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    set_mem_file(input, data, size);
    PnmStatus probe = probe_pnm(input.path);
    if (probe.error == PnmError::none && (long long)probe.width * probe.height > MAX_PIXELS)
        return 0;
    const TiffStatus tiff = probe_tiff_buffer(data, size);
    if ((long long)tiff.width * tiff.height > MAX_PIXELS)
        return 0;

    KernelPath path = (KernelPath)(size % KERNEL_PATH_COUNT);
    if (!kernel_path_available(path))
        path = KernelPath::baseline;
    char kernels[32];
    std::snprintf(kernels, sizeof kernels, "--kernels=%s", kernel_path_name(path));
    char first[] = "1", last[] = "4", program[] = "corvane";
    char *argv[] = {program, kernels, input.path, first, last, output_path, truth_path, nullptr};
    int status = run_corvane(7, argv);
    if (status != 0 && status != 1)
        std::abort();
    return 0;
}
