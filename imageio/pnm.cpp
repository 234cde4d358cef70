#include "imageio/pnm.h"

#include <cstring>
#include <sys/stat.h>

int skip_comment_lines(char line[PNM_LINE_SIZE], std::FILE *stream)
{
    do {
        if (!std::fgets(line, PNM_LINE_SIZE, stream))
            return -1;
    } while (line[0] == '#');
    return 0;
}

int read_pnm_header(std::FILE *in, int *width, int *height, int *maxval, int *channels)
{
    char line[PNM_LINE_SIZE];
    if (skip_comment_lines(line, in) != 0)
        return -10;

    int ch;
    if (std::strncmp(line, "P5", 2) == 0)
        ch = 1;
    else if (std::strncmp(line, "P6", 2) == 0)
        ch = 3;
    else if (std::strncmp(line, "P7", 2) == 0)
        ch = 4;
    else
        return -1;

    int w, h, m;
    if (std::strlen(line) < 4) {
        // Multi-line layout: magic alone, then "width height", then maxval.
        if (skip_comment_lines(line, in) != 0)
            return -10;
        if (std::sscanf(line, "%d %d", &w, &h) < 2)
            return -1;
        if (skip_comment_lines(line, in) != 0)
            return -10;
        if (std::sscanf(line, "%d", &m) < 1)
            return -1;
    } else {
        // One-line layout: all three numbers after the two magic characters.
        if (std::sscanf(line + 2, "%d %d %d", &w, &h, &m) < 3)
            return -1;
    }
    *width = w;
    *height = h;
    *maxval = m;
    *channels = ch;
    return 0;
}

int load_frame(const char *name, Plane *const *planes, int plane_count, int width, int height)
{
    std::FILE *f = std::fopen(name, "rb");
    if (!f) {
        std::printf("Cannot open file: %s.\n", name);
        return 1;
    }
    int w, h, maxval, channels;
    if (read_pnm_header(f, &w, &h, &maxval, &channels) != 0) {
        std::printf("PGM file %s header error.\n", name);
        std::fclose(f);
        return 1;
    }
    if (maxval != 255) {
        std::printf("Format error.\n");
        std::fclose(f);
        return 1;
    }
    // The planes were sized from the first frame; a file of another size or
    // kind would be stored past them or into the wrong channel.
    if (w != width || h != height || channels != plane_count) {
        std::printf("File %s is %d x %d with %d channel(s); this run needs %d x %d with %d.\n",
                    name, w, h, channels, width, height, plane_count);
        std::fclose(f);
        return 1;
    }
    long long pixels = (long long)w * h;
    for (long long p = 0; p < pixels; p++) {
        for (int k = 0; k < channels; k++) {
            int byte = getc_unlocked(f);
            if (byte == EOF) {
                std::printf("\nReading %s error.\n", name);
                std::fclose(f);
                return 1;
            }
            planes[k][p] = (Plane)byte;
        }
    }
    std::fclose(f);
    return 0;
}

int probe_frame_size(const char *name, int *width, int *height, int *channels)
{
    std::FILE *f = std::fopen(name, "rb");
    if (!f) {
        std::printf("Cannot open file: %s.\n", name);
        return 1;
    }
    int w, h, maxval, ch;
    if (read_pnm_header(f, &w, &h, &maxval, &ch) != 0) {
        std::printf("PGM file %s header error.\n", name);
        std::fclose(f);
        return 1;
    }
    std::fclose(f);
    *width = w;
    *height = h;
    if (channels)
        *channels = ch;
    return ch;
}

int write_ppm(const char *name, RgbPlanes frame, int width, int height)
{
    std::FILE *f = std::fopen(name, "wb");
    if (!f) {
        std::printf("Cannot create file: %s.\n", name);
        return 1;
    }
    bool ok = std::fprintf(f, "P6\n %d %d\n%d\n", width, height, 255) > 0;
    long long pixels = (long long)width * height;
    for (long long p = 0; ok && p < pixels; p++) {
        if (putc_unlocked(frame.red[p], f) == EOF || putc_unlocked(frame.green[p], f) == EOF ||
            putc_unlocked(frame.blue[p], f) == EOF)
            ok = false;
    }
    struct stat st;
    bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    if (std::ferror(f))
        ok = false;
    if (std::fclose(f) != 0)
        ok = false;
    if (!ok) {
        // A truncated frame looks like a result; do not leave one behind.
        // Devices and other non-regular files are never removed.
        if (regular)
            std::remove(name);
        std::printf("Cannot write file: %s.\n", name);
        return 1;
    }
    return 0;
}
