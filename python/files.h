// corvane._corvane's files: _read, _read_sequence and _write, on the
// command line's readers and writers (imageio/).
#pragma once

#include <pybind11/pybind11.h>

void bind_files(pybind11::module_ &m);
