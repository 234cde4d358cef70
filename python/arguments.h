// corvane._corvane's arguments: the refusals (which Python exception a
// library status raises, with which words) and the session options taken
// from Python values, checked one by one so that a refusal names the one
// that was wrong.
#pragma once

#include <pybind11/pybind11.h>

#include <corvane.h>

#include <string>

namespace corvane_python {

// Raises the Python exception for a status: ValueError for what the caller
// passed, RuntimeError for calls out of order and threads, MemoryError.
[[noreturn]] void raise_status(int status, const std::string &text);
// The same with `what` after the library's text (alone for a refused argument).
[[noreturn]] void fail(int status, const std::string &what);
// A status the module has no better words for: the call and the library's text.
[[noreturn]] void fail_call(int status, const std::string &call);
// A refused argument: ValueError with `what`.
[[noreturn]] void refuse(const std::string &what);

std::string upper(std::string text);
int parse_layout(const std::string &name);
const char *layout_name(int layout);
int parse_kernels(const std::string &name);
const char *kernels_name(int kernels);

// A whole-number argument: a Python int of any size or a numpy integer (a
// float, a text or None raise TypeError), held as a long long that stops at
// its limits, so that a number beyond every C integer is refused as out of
// range rather than as an argument of the wrong type; `text` is the number
// as given, for the message.
struct Whole {
    long long value;
    std::string text;
};
Whole whole_number(const pybind11::object &object);

// refine= as the library's mode, and what the refine property gives back.
int parse_refine(const pybind11::object &refine);
pybind11::object refine_value(int refine);

// The options of a session but its size, checked so that a refusal says which
// one was wrong (corvane_open would only say that one was).
corvane_options make_options(const std::string &layout, const Whole &threads, const pybind11::object &refine,
                             const Whole &max_value, const std::string &kernels);

}  // namespace corvane_python
