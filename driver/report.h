// The report: the PSNR line of each output frame against its true frame (or
// the line that it is finished), the means, the time used, and the progress
// line kept out of their way.
#pragma once

#include <cstdint>

#include "driver/frame_input.h"
#include "driver/progress.h"

struct Report {
    const char *truth_pattern = nullptr;  // null: nothing is measured
    std::uint8_t *truth = nullptr;        // interleaved RGB; keeps the previous frame when a read fails
    std::uint8_t *scratch = nullptr;      // a true frame until it is known to be good (--max-value)
    double psnr_sum[3] = {0, 0, 0};
    int measured = 0;
    double start = 0;                     // processor seconds at the start
    double used = 0;                      // processor seconds, as the time line prints them
    // The last frame's PSNR, when measured.
    double psnr[3] = {0, 0, 0};
    bool last_measured = false;
    Progress progress{};
    char name[NAME_BUFFER_SIZE] = {};
};

// Processor time, for the time line.
double clock_seconds();

// Allocates the true-frame buffers (zeroed: a defined result even when the
// first true frame cannot be read); false when memory runs out.
bool allocate_report(Report &report, const FrameShape &shape);
void release_report(Report &report);

// Measures output frame `number` (`output`, rows shape.row_bytes apart)
// against its true frame, or says that it is finished; `loop_form` for the
// frames pulled while others are still pushed.
void report_frame(Report &report, const FrameShape &shape, const std::uint8_t *output, int number,
                  bool loop_form);

// After the last frame: the means (with true frames) and the time used.
void report_end(Report &report);
