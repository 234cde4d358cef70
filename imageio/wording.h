// The readers' and writers' refusals in words, as text without a final
// newline: the command line prints these words, the Python module raises
// them, so both say the same.
#pragma once

#include <string>

#include "imageio/png.h"
#include "imageio/pnm.h"
#include "imageio/raw.h"
#include "imageio/tiff.h"

// "" for none (and for PnmError::end, which is no refusal).  A truncated
// PNM or PNG is "Reading NAME error." (the command line prints a blank line
// before it).
std::string pnm_refusal(const char *name, const PnmStatus &status);
std::string png_refusal(const char *name, const PngStatus &status);
// "" for none and not_raw (the other readers' business).
std::string raw_refusal(const char *name, const RawFrame &frame, long long max_samples);
// What differs between two raw frames of one run (see raw_same_kind).
std::string raw_mismatch(const char *name, const RawFrame &frame, const RawFrame &wanted);
std::string raw_in_other_run(const char *name);
std::string not_raw_in_raw_run(const char *name);
// "" for none and camera_raw (LibRaw's business).
std::string tiff_refusal(const char *name, const TiffStatus &status);

// A file of `channels` channels where a CFA frame (one) is wanted.
std::string cfa_not_gray(const char *name, int channels);

std::string too_many_samples(const char *name, int width, int height, long long limit);
std::string size_exceeds_file(const char *name, int width, int height, long long bytes);
std::string write_refusal(const char *name, WriteError error);
