#include "imageio/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

namespace {

// The temporary file being written, for remove_pending_output.  `pending` is
// set only once the name is complete.
char pending_name[4096];
volatile sig_atomic_t pending = 0;

void set_pending(const std::string &name)
{
    pending = 0;
    if (name.size() < sizeof pending_name) {
        std::memcpy(pending_name, name.c_str(), name.size() + 1);
        pending = 1;
    }
}

// Six characters for a temporary name, different at every call and in every
// process.
std::string temporary_suffix()
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned long long> calls{0};
    unsigned long long x = (unsigned long long)getpid() * 0x9E3779B97F4A7C15ull ^
                           (unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count() ^
                           (calls.fetch_add(1) + 1) * 0xD1B54A32D192ED03ull;
    x ^= x >> 31;
    std::string suffix(6, 'X');
    for (char &c : suffix) {
        c = digits[x % 62];
        x /= 62;
    }
    return suffix;
}

// The permissions a plain fopen would give: 0666 less the umask.
mode_t default_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Where `name`'s symbolic links lead: the first name along them that is no
// link (it may not exist yet).  A link's relative target is taken from the
// link's own folder.  False for a loop or a target that cannot be read.
bool follow_links(const char *name, std::string *target)
{
    std::string path = name;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = path;
            return true;
        }
        char link[4096];
        const ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n <= 0 || (std::size_t)n >= sizeof link)
            return false;
        const std::string to(link, (std::size_t)n);
        const std::size_t slash = path.rfind('/');
        path = to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

bool open_output(const char *name, OutputFile *out)
{
    out->name = name;
    out->temporary.clear();
    // A symbolic link stays a link: its target is what gets replaced.
    std::string target;
    if (!follow_links(name, &target))
        return false;
    struct stat st;
    const bool exists = lstat(target.c_str(), &st) == 0;
    // A link whose text names no path of its file (the links of /proc/self/fd
    // to a pipe, a socket or a deleted file) cannot be replaced from beside
    // its target: it is written through.
    struct stat through;
    const bool magic = target != name && stat(name, &through) == 0 &&
                       (!exists || through.st_dev != st.st_dev || through.st_ino != st.st_ino);
    // Devices, pipes and other files that are not regular are opened as
    // they are.
    if (magic || (exists && !S_ISREG(st.st_mode))) {
        out->stream = std::fopen(name, "wb");
        return out->stream != nullptr;
    }
    out->name = target;
    name = out->name.c_str();
    // A frame its owner made read-only stays as it is.
    if (exists && access(name, W_OK) != 0)
        return false;
    // The temporary file sits beside the final one, so the rename stays
    // within one file system; a leading dot keeps it out of frame listings.
    const std::string path = name;
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The name is made pending before the file exists (mkstemp would create
    // it first): a stop signal at any moment then removes whatever exists.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        temporary = folder + "." + base + "." + temporary_suffix();
        set_pending(temporary);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        pending = 0;
        return false;
    }
    // An existing frame keeps its permissions; a new one gets the usual ones.
    fchmod(fd, exists ? (st.st_mode & 07777) : default_mode());
    out->stream = fdopen(fd, "wb");
    if (!out->stream) {
        close(fd);
        unlink(temporary.c_str());
        pending = 0;
        return false;
    }
    out->temporary = temporary;
    return true;
}

void remove_pending_output()
{
    if (pending)
        unlink(pending_name);
    pending = 0;
}

bool close_output(OutputFile *out, bool ok)
{
    if (std::ferror(out->stream))
        ok = false;
    if (std::fclose(out->stream) != 0)
        ok = false;
    out->stream = nullptr;
    if (out->temporary.empty())
        return ok;
    // Pending until renamed or removed: a stop signal in between removes a
    // name that no longer exists, which does no harm.
    const bool renamed = ok && std::rename(out->temporary.c_str(), out->name.c_str()) == 0;
    if (!renamed)
        unlink(out->temporary.c_str());
    pending = 0;
    return renamed;
}
