/*
 * One descriptor stays open for the file's whole life, and each new input overwrites the last
 * through it.
 */
#include "fuzz/memfile.h"

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

MemFile make_mem_file(const char *label)
{
    MemFile file;
    file.fd = memfd_create(label, 0);
    if (file.fd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    std::snprintf(file.path, sizeof file.path, "/proc/self/fd/%d", file.fd);
    return file;
}

void set_mem_file(const MemFile &file, const std::uint8_t *data, std::size_t size)
{
    // Without this, a shorter input would keep the tail of a longer earlier one.
    if (ftruncate(file.fd, 0) != 0)
        std::abort();
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(file.fd, data + done, size - done, (off_t)done);
        if (n <= 0)
            std::abort();
        done += (std::size_t)n;
    }
}
