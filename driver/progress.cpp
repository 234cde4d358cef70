/*
 * Draws, erases and redraws one status line on a terminal that the report may share. The drawn
 * flag ties the calls together: lifting clears it, and restoring redraws only when it is clear.
 * While the line is lifted, the caller prints and updates column, which decides where the next
 * drawing goes.
 */
#include "driver/progress.h"

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool same_terminal(int a, int b)
{
    struct stat sa, sb;
    // Comparing device numbers matches descriptors that were opened separately on one terminal.
    return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

void erase_progress(Progress &p)
{
    if (p.below) {
        std::fputs("\r\033[K\033[A", stderr);
        // Returns the cursor to the end of the unfinished report line. Zero is skipped because
        // terminals treat a move by 0 as a move by 1.
        if (p.column > 0)
            std::fprintf(stderr, "\033[%dC", p.column);
    } else {
        std::fputs("\r\033[K", stderr);
    }
    std::fflush(stderr);
    p.drawn = false;
}

}  // namespace

void init_progress(Progress &p, int total, bool report_on_stderr)
{
    p.shown = isatty(STDERR_FILENO);
    p.shared = p.shown && (report_on_stderr || same_terminal(STDOUT_FILENO, STDERR_FILENO));
    p.report = report_on_stderr ? stderr : stdout;
    p.column = 0;
    p.below = false;
    p.drawn = false;
    p.total = total;
    p.done = 0;
    p.start = std::chrono::steady_clock::now();
}


void lift_progress(Progress &p)
{
    if (p.drawn && p.shared)
        erase_progress(p);
}

void clear_progress(Progress &p)
{
    if (p.drawn)
        erase_progress(p);
}

void draw_progress(Progress &p)
{
    if (!p.shown)
        return;
    // Without this, the newline printed below would push the line one row further down at each
    // redraw.
    if (p.drawn && p.below)
        erase_progress(p);
    // Buffered report text must reach the terminal before the line is placed after it.
    if (p.shared)
        std::fflush(p.report);
    char text[96];
    int n = p.total > 0 ? std::snprintf(text, sizeof text, "Frame %d of %d", p.done, p.total)
                        : std::snprintf(text, sizeof text, "Frame %d", p.done);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.start).count();
    if (p.done > 0 && seconds > 0 && p.total <= 0) {
        std::snprintf(text + n, sizeof text - n, ", %.2f frames/s", p.done / seconds);
    } else if (p.done > 0 && seconds > 0) {
        double rate = p.done / seconds;
        // With 10 of 100 frames done in 5 seconds, the rate is 2.00 and 45 seconds remain, shown
        // as "0:45 left".
        long left = (long)((p.total - p.done) / rate + 0.5);
        if (left >= 3600)
            std::snprintf(text + n, sizeof text - n, ", %.2f frames/s, %ld:%02ld:%02ld left", rate,
                          left / 3600, left / 60 % 60, left % 60);
        else
            std::snprintf(text + n, sizeof text - n, ", %.2f frames/s, %ld:%02ld left", rate, left / 60,
                          left % 60);
    }
    p.below = p.shared && p.column > 0;
    std::fprintf(stderr, p.below ? "\n%s\033[K" : "\r%s\033[K", text);
    std::fflush(stderr);
    p.drawn = true;
}

void restore_progress(Progress &p)
{
    if (!p.drawn)
        draw_progress(p);
}

