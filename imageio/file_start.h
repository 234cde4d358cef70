// How a frame file begins, which chooses its reader: PNM, PNG (whole, or cut
// inside its signature, so that it is worded as a PNG that ends early), TIFF
// (or a camera raw file built on TIFF), or anything else, which goes to
// LibRaw.  Every client chooses its readers by this one test.
#pragma once

enum class FileStart { unknown, pnm, png, tiff, other };  // unknown: cannot be read, or empty

FileStart file_start(const char *name);
