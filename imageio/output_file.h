// Output files that are either whole or absent: a regular file is written
// under a temporary name in its own folder and renamed into place when
// complete, so a failed write or a killed run never leaves a partial frame
// under the final name and never destroys an earlier complete one.  A
// symbolic link stays a link: the file it leads to is replaced in the same
// way, from a temporary file in that file's folder.  Devices, pipes and other
// files that are not regular are written directly.
#pragma once

#include <cstdio>
#include <string>

struct OutputFile {
    std::FILE *stream = nullptr;
    std::string name;       // the final name, past any symbolic links
    std::string temporary;  // empty when written directly
};

// Opens `name` for writing; false when it cannot be created.
bool open_output(const char *name, OutputFile *out);
// Removes the temporary file of the output being written, if any; safe in a
// signal handler, so that an interrupted run (Ctrl-C) leaves nothing behind.
void remove_pending_output();
// Closes the file; `ok` says whether everything was written.  On success the
// temporary file takes the final name; on failure it is removed.  Returns
// whether the file is now whole under its final name.
bool close_output(OutputFile *out, bool ok);
