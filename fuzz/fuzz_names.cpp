// File-name patterns and frame numbers against the C library.  A pattern that
// check_name_pattern accepts holds at most one integer conversion, so the
// library's own snprintf may format it and is the reference: format_frame_name
// must give the same name, or -1 exactly when that name exceeds 199
// characters (or the library cannot format it at all).  parse_frame_number must agree with strtoll wherever the value
// fits an int and refuse it everywhere else.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 4)
        return 0;
    int number;
    std::memcpy(&number, data, sizeof number);
    std::string text((const char *)data + 4, size - 4);  // stops at the first NUL for C calls
    const char *pattern = text.c_str();

    const char *why = nullptr;
    int refused = check_name_pattern(pattern, &why);
    if (refused != 0 && refused != 1)
        std::abort();
    if (refused && (!why || !*why))
        std::abort();
    if (!refused) {
        char *name = (char *)std::malloc(NAME_BUFFER_SIZE);  // exact size for AddressSanitizer
        int length = format_frame_name(name, pattern, number);
        char reference[4096];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        int want = std::snprintf(reference, sizeof reference, pattern, number);
#pragma GCC diagnostic pop
        // The library gives -1 for a field width beyond int; such a name is
        // far too long anyway.
        if ((want < 0 || want > NAME_BUFFER_SIZE - 1) && length != -1)
            std::abort();
        if (want >= 0 && want <= NAME_BUFFER_SIZE - 1 &&
            (length != want || std::strcmp(name, reference) != 0))
            std::abort();
        std::free(name);
    }

    int parsed = 12345;
    int result = parse_frame_number(pattern, &parsed);
    errno = 0;
    long long reference = std::strtoll(pattern, nullptr, 10);
    bool fits = errno == 0 && reference >= INT_MIN && reference <= INT_MAX;
    if (fits != (result == 0))
        std::abort();
    if (fits && parsed != (int)reference)
        std::abort();
    if (!fits && parsed != 12345)
        std::abort();
    return 0;
}
