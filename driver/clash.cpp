#include "driver/clash.h"

#include <sys/stat.h>

#include <cstdio>
#include <unordered_map>

namespace {

struct FileKey {
    dev_t device;
    ino_t inode;
    bool operator==(const FileKey &) const = default;
};

struct FileKeyHash {
    std::size_t operator()(const FileKey &k) const
    {
        return std::hash<unsigned long long>()((unsigned long long)k.inode * 0x9E3779B97F4A7C15ull ^
                                               (unsigned long long)k.device);
    }
};

// The first two output numbers whose names lead to one file (a pattern
// without a conversion names one file for every number).
struct Outputs {
    int first;
    int second;  // == first when only one number does
};

void describe(Clash *clash, int output_number, const char *output_name, int input_number, const char *input_name,
              bool truth)
{
    clash->output_number = output_number;
    clash->input_number = input_number;
    clash->truth = truth;
    std::snprintf(clash->output_name, sizeof clash->output_name, "%s", output_name);
    std::snprintf(clash->input_name, sizeof clash->input_name, "%s", input_name);
}

// An input number of the range, other than `n`, whose name is `name`.
bool other_number_named(const char *pattern, const char *name, int n, int first, int last, int *m)
{
    const int found = match_frame_name(pattern, name, m);
    if (found == 2) {
        *m = n != first ? first : first + 1;  // the range holds at least two numbers
        return true;
    }
    return found == 1 && *m >= first && *m <= last && *m != n;
}

}  // namespace

bool find_output_clash(const char *output_pattern, const char *cfa_pattern, const char *truth_pattern, int first,
                       int last, Clash *clash)
{
    const char *inputs[2] = {cfa_pattern, truth_pattern};
    if (!cfa_pattern && !truth_pattern)
        return false;
    // By name, whether the files exist or not: an output written first
    // would be read later as an input.  Existing outputs are kept by file.
    std::unordered_map<FileKey, Outputs, FileKeyHash> existing;
    char name[NAME_BUFFER_SIZE];
    for (long long n = first; n <= last; n++) {
        format_frame_name(name, output_pattern, (int)n);
        for (int k = 0; k < 2; k++) {
            int m;
            if (inputs[k] && other_number_named(inputs[k], name, (int)n, first, last, &m)) {
                char input[NAME_BUFFER_SIZE];
                format_frame_name(input, inputs[k], m);
                describe(clash, (int)n, name, m, input, k == 1);
                return true;
            }
        }
        struct stat st;
        if (stat(name, &st) == 0) {
            auto [it, added] = existing.try_emplace(FileKey{st.st_dev, st.st_ino}, Outputs{(int)n, (int)n});
            if (!added && it->second.second == it->second.first)
                it->second.second = (int)n;
        }
    }
    if (existing.empty())
        return false;
    // By file: an existing output reached through a link, hard or symbolic.
    for (int k = 0; k < 2; k++) {
        if (!inputs[k])
            continue;
        for (long long m = first; m <= last; m++) {
            char input[NAME_BUFFER_SIZE];
            format_frame_name(input, inputs[k], (int)m);
            struct stat st;
            if (stat(input, &st) != 0)
                continue;
            auto it = existing.find(FileKey{st.st_dev, st.st_ino});
            if (it == existing.end())
                continue;
            const int n = it->second.first != m ? it->second.first : it->second.second;
            if (n == m)
                continue;
            format_frame_name(name, output_pattern, n);
            describe(clash, n, name, (int)m, input, k == 1);
            return true;
        }
    }
    return false;
}
