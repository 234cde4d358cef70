// In-memory files with a path, so code that opens files by name can be fed
// fuzz input without touching the disk.
#pragma once

#include <cstddef>
#include <cstdint>

struct MemFile {
    int fd;
    char path[64];  // "/proc/self/fd/N": every fopen gets its own offset
};

// Creates an empty in-memory file; aborts when the system has none to give.
MemFile make_mem_file(const char *label);

// Replaces the file's content with `size` bytes of `data`.
void set_mem_file(const MemFile &file, const std::uint8_t *data, std::size_t size);
