// The report of a run: PSNR lines, means and time, through the messages.
#include "driver/report.h"

#include <cstdlib>
#include <ctime>

#include "corvane.h"
#include "driver/messages.h"

// Processor time adds up over the process's threads, so it can run ahead of the wall clock;
// callers use the difference of two readings.
double clock_seconds()
{
    return (double)std::clock() / (double)CLOCKS_PER_SEC;
}

bool allocate_report(Report &report, const FrameShape &shape)
{
    if (!report.truth_pattern)
        return true;
    // Count and size go in separately so that calloc itself catches an overflowing product; a
    // 16-bit sample takes 3 * 2 = 6 bytes.
    report.truth = (std::uint8_t *)std::calloc(shape.samples(), 3 * shape.sample_bytes);
    if (shape.narrowed())
        report.scratch = (std::uint8_t *)std::calloc(shape.samples(), 3 * shape.sample_bytes);
    // On false, one buffer may still be held; release_report frees it.
    return report.truth && (report.scratch || !shape.narrowed());
}

void release_report(Report &report)
{
    std::free(report.truth);
    std::free(report.scratch);
    // Nulling both makes a second release harmless.
    report.truth = report.scratch = nullptr;
}

void report_frame(Report &report, const FrameShape &shape, const std::uint8_t *output, int number, bool loop_form)
{
    Progress &progress = report.progress;
    report.last_measured = false;
    if (!report.truth_pattern) {
        say_finished(number);
        progress.column = 0;
        return;
    }
    format_frame_name(report.name, report.truth_pattern, number);
    // The result does not stop the measuring: after a failed read the frame is compared with what
    // the buffer still holds, and counts in the means.
    if (read_frame_file(report.name, report.truth, report.scratch, 3, shape))
        progress.column = 0;
    double p[3];
    if (!shape.wide)
        corvane_psnr(output, shape.row_bytes, report.truth, shape.row_bytes, shape.width, shape.height, p);
    else
        corvane_psnr16((const std::uint16_t *)output, shape.row_bytes, (const std::uint16_t *)report.truth,
                       shape.row_bytes, shape.width, shape.height, shape.maxval, p);
    const int n = say_psnr(loop_form, number, p);
    // A count of 43 gives column 42; zero or a negative count gives 0.
    progress.column = n > 0 ? n - 1 : 0;
    for (int k = 0; k < 3; k++) {
        report.psnr_sum[k] += p[k];
        report.psnr[k] = p[k];
    }
    report.measured++;
    report.last_measured = true;
}

void report_end(Report &report)
{
    if (report.truth_pattern)
        say_means(report.psnr_sum[0] / report.measured, report.psnr_sum[1] / report.measured,
                  report.psnr_sum[2] / report.measured);
    // Kept because end_json_report reuses a nonzero value, so the summary matches the printed
    // time.
    report.used = clock_seconds() - report.start;
    say_time(report.used);
}
