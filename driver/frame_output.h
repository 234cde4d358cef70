// Frame output: each output frame written whole or not at all (a temporary
// name renamed into place, imageio/output_file.h), to a file or onto
// standard output, by a thread of its own from a copy while the session
// refines the next frames.  A write's result is taken, and any failure
// worded, before anything else is printed, so the report reads as if
// written in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "driver/names.h"
#include "driver/progress.h"
#include "imageio/pnm.h"
#include "imageio/tiff.h"

struct FrameOutput {
    const char *pattern = nullptr;
    bool to_stream = false;  // output frames to standard output
    bool png = false;        // output frames as PNG
    bool tiff = false;       // output frames as TIFF
    TiffWriteOptions tiff_options;  // what ImageDescription says: linear camera RGB, or sRGB (--develop)
    // The inputs an output frame must not land on: CFA (null: standard
    // input) and true frames (null: none).
    const char *cfa_pattern = nullptr;
    const char *truth_pattern = nullptr;
    // What is written: the output, or with --develop its developed frame.
    const std::uint8_t *samples = nullptr;
    std::size_t row_bytes = 0;
    int width = 0, height = 0;
    bool wide = false;
    int maxval = 255;
    bool failed = false;         // a frame could not be written
    bool written = false;        // the last frame whose write has ended was written
    bool stream_broken = false;  // standard output, carrying the frames, failed
    char name[NAME_BUFFER_SIZE] = {};
    char input_name[NAME_BUFFER_SIZE] = {};
    // The frame being written by the writer thread.
    std::thread writer;
    bool pending = false;
    std::uint8_t *copy = nullptr;  // null: frames are written in turn
    WriteError result = WriteError::none;
    char pending_name[NAME_BUFFER_SIZE] = {};
};

// Whether output frame `number`, named in out.name, would land on one of its
// own input files (out.input_name then names it).
bool overwrites_input(FrameOutput &out, int number);

// Writes output frame `number`: to standard output, or to its file on the
// writer thread (in turn when no thread can start).  Failures are worded,
// with the progress line lifted.
void write_output_frame(FrameOutput &out, int number, Progress &progress);

// Waits for the frame being written, and words its failure.
void finish_write(FrameOutput &out, Progress &progress);

// Ends any write and frees the copy.
void release_output(FrameOutput &out, Progress &progress);
