#include "driver/clash.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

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

// An existing file that a pattern names for one frame number.
struct Existing {
    int number;
    FileKey key;
};

// Whether the pattern's conversion lies in its last part, so that every
// name it gives lies in one folder.  A pattern without one names one file.
bool converts_in_last_part(const char *pattern)
{
    const char *conversion = nullptr;
    for (const char *p = pattern; *p; p++) {
        if (*p == '%' && p[1] == '%')
            p++;
        else if (*p == '%')
            conversion = p;
    }
    return conversion && !std::strchr(conversion, '/');
}

void add_if_there(std::vector<Existing> *files, int number, const char *name)
{
    struct stat st;
    if (stat(name, &st) == 0)
        files->push_back({number, {st.st_dev, st.st_ino}});
}

// The existing files (links followed) among the pattern's names of
// [first, last], by number.  One listing of their folder finds them, rather
// than a look-up of every number of what may be a very long range.  For a
// pattern without a conversion, two numbers stand for all.
std::vector<Existing> existing_files(const char *pattern, int first, int last)
{
    std::vector<Existing> files;
    char name[NAME_BUFFER_SIZE];
    int number;
    if (match_frame_name(pattern, pattern, &number) == 2) {
        format_frame_name(name, pattern, first);
        add_if_there(&files, first, name);
        add_if_there(&files, first + 1, name);  // the range holds at least two numbers
        return files;
    }
    DIR *dir = nullptr;
    std::string folder;
    if (converts_in_last_part(pattern)) {
        format_frame_name(name, pattern, first);
        const char *slash = std::strrchr(name, '/');
        folder.assign(name, slash ? (std::size_t)(slash - name + 1) : 0);
        dir = opendir(folder.empty() ? "." : folder.c_str());
    }
    if (!dir) {
        for (long long n = first; n <= last; n++) {
            format_frame_name(name, pattern, (int)n);
            add_if_there(&files, (int)n, name);
        }
        return files;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string path = folder + entry->d_name;
        if (match_frame_name(pattern, path.c_str(), &number) == 1 && number >= first && number <= last)
            add_if_there(&files, number, path.c_str());
    }
    closedir(dir);
    std::sort(files.begin(), files.end(), [](const Existing &a, const Existing &b) { return a.number < b.number; });
    return files;
}

void describe(Clash *clash, const char *output_pattern, int output_number, const char *input_pattern,
              int input_number, bool truth)
{
    clash->output_number = output_number;
    clash->input_number = input_number;
    clash->truth = truth;
    format_frame_name(clash->output_name, output_pattern, output_number);
    format_frame_name(clash->input_name, input_pattern, input_number);
}

// An input number of the range, other than `n`, whose name is `name`.
bool other_number_named(const char *pattern, const char *name, int n, int first, int last, int *m)
{
    const int found = match_frame_name(pattern, name, m);
    if (found == 2) {
        *m = n != first ? first : first + 1;
        return true;
    }
    return found == 1 && *m >= first && *m <= last && *m != n;
}

// The first two output numbers whose names lead to one file.
struct Outputs {
    int first;
    int second;  // == first when only one number does
};

}  // namespace

bool names_a_frame(const char *pattern, const char *name, int first, int last, int *number)
{
    const int found = match_frame_name(pattern, name, number);
    if (found == 2)
        *number = first;
    if (found == 2 || (found == 1 && *number >= first && *number <= last))
        return true;
    struct stat st;
    if (stat(name, &st) != 0)
        return false;
    for (const Existing &e : existing_files(pattern, first, last))
        if (e.key == FileKey{st.st_dev, st.st_ino}) {
            *number = e.number;
            return true;
        }
    return false;
}

bool find_output_clash(const char *output_pattern, const char *cfa_pattern, const char *truth_pattern, int first,
                       int last, Clash *clash)
{
    const char *inputs[2] = {cfa_pattern, truth_pattern};
    if (!cfa_pattern && !truth_pattern)
        return false;
    // By name, whether the files exist or not: an output written first
    // would be read later as an input.
    char name[NAME_BUFFER_SIZE];
    for (long long n = first; n <= last; n++) {
        format_frame_name(name, output_pattern, (int)n);
        for (int k = 0; k < 2; k++) {
            int m;
            if (inputs[k] && other_number_named(inputs[k], name, (int)n, first, last, &m)) {
                describe(clash, output_pattern, (int)n, inputs[k], m, k == 1);
                return true;
            }
        }
    }
    // By file: an existing output that is an input through a link, hard or
    // symbolic.
    std::unordered_map<FileKey, Outputs, FileKeyHash> outputs;
    for (const Existing &e : existing_files(output_pattern, first, last)) {
        auto [it, added] = outputs.try_emplace(e.key, Outputs{e.number, e.number});
        if (!added && it->second.second == it->second.first)
            it->second.second = e.number;
    }
    if (outputs.empty())
        return false;
    for (int k = 0; k < 2; k++) {
        if (!inputs[k])
            continue;
        for (const Existing &e : existing_files(inputs[k], first, last)) {
            auto it = outputs.find(e.key);
            if (it == outputs.end())
                continue;
            const int n = it->second.first != e.number ? it->second.first : it->second.second;
            if (n != e.number) {
                describe(clash, output_pattern, n, inputs[k], e.number, k == 1);
                return true;
            }
        }
    }
    return false;
}
