// corvane._corvane's arguments: refusals and session options (arguments.h).
#include "python/arguments.h"

#include <cctype>
#include <climits>
#include <stdexcept>

namespace py = pybind11;

namespace corvane_python {

namespace {

// What was wrong, for a refusal of the caller's input: the library's generic
// text for CORVANE_E_ARGUMENT ("invalid argument (null pointer, ...)") says
// nothing the caller can act on, so it is left out; the other statuses' texts
// name the fault (kernels, order, threads, memory) and lead the message.
std::string with_status(int status, const std::string &what)
{
    if (status == CORVANE_E_ARGUMENT)
        return what;
    return std::string(corvane_strerror(status)) + ": " + what;
}

}  // namespace

// Raises the Python exception for a status: ValueError for what the caller
// passed, RuntimeError for calls out of order and threads, MemoryError.
[[noreturn]] void raise_status(int status, const std::string &text)
{
    switch (status) {
    case CORVANE_E_NOMEM:
        PyErr_SetString(PyExc_MemoryError, text.c_str());
        throw py::error_already_set();
    case CORVANE_E_ORDER:
    case CORVANE_E_THREADS:
        throw std::runtime_error(text);
    default:
        throw py::value_error(text);
    }
}

[[noreturn]] void fail(int status, const std::string &what)
{
    raise_status(status, with_status(status, what));
}

// A status the module has no better words for: the call and the library's text.
[[noreturn]] void fail_call(int status, const std::string &call)
{
    raise_status(status, call + ": " + corvane_strerror(status));
}

[[noreturn]] void refuse(const std::string &what)
{
    fail(CORVANE_E_ARGUMENT, what);
}

std::string upper(std::string text)
{
    for (char &c : text)
        c = (char)std::toupper((unsigned char)c);
    return text;
}

int parse_layout(const std::string &name)
{
    static const char *const names[] = {"GRBG", "RGGB", "BGGR", "GBRG"};
    static const int values[] = {CORVANE_GRBG, CORVANE_RGGB, CORVANE_BGGR, CORVANE_GBRG};
    const std::string key = upper(name);
    for (int i = 0; i < 4; i++)
        if (key == names[i])
            return values[i];
    refuse("layout takes GRBG, RGGB, BGGR or GBRG, in any case, not \"" + name + "\"");
}

const char *layout_name(int layout)
{
    switch (layout) {
    case CORVANE_RGGB:
        return "RGGB";
    case CORVANE_BGGR:
        return "BGGR";
    case CORVANE_GBRG:
        return "GBRG";
    default:
        return "GRBG";
    }
}

int parse_kernels(const std::string &name)
{
    // "sse2" is what the portable path runs on x86-64.
    static const char *const names[] = {"AUTO", "PLAIN", "PORTABLE", "SSE2", "AVX2"};
    static const int values[] = {CORVANE_KERNELS_AUTO, CORVANE_KERNELS_PLAIN, CORVANE_KERNELS_PORTABLE,
                                 CORVANE_KERNELS_SSE2, CORVANE_KERNELS_AVX2};
    const std::string key = upper(name);
    for (int i = 0; i < 5; i++)
        if (key == names[i])
            return values[i];
    refuse("kernels takes auto, plain, portable or avx2, not \"" + name + "\"");
}

const char *kernels_name(int kernels)
{
    switch (kernels) {
    case CORVANE_KERNELS_PLAIN:
        return "plain";
    case CORVANE_KERNELS_PORTABLE:
        return "portable";
    case CORVANE_KERNELS_AVX2:
        return "avx2";
    default:
        return "auto";
    }
}

Whole whole_number(const py::object &object)
{
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(object.ptr()));
    if (!index)
        throw py::error_already_set();
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow != 0)
        value = overflow > 0 ? LLONG_MAX : LLONG_MIN;
    else if (value == -1 && PyErr_Occurred())
        throw py::error_already_set();
    return Whole{value, py::str(index).cast<std::string>()};
}

// refine= as the library's mode: True or "full", False or "off", "auto"; any
// other object that is not a string by its truth, as a flag.
int parse_refine(const py::object &refine)
{
    if (py::isinstance<py::str>(refine)) {
        const std::string mode = refine.cast<std::string>();
        if (mode == "off")
            return CORVANE_REFINE_OFF;
        if (mode == "full")
            return CORVANE_REFINE_FULL;
        if (mode == "auto")
            return CORVANE_REFINE_AUTO;
        refuse("refine takes True, False, \"off\", \"full\" or \"auto\", not \"" + mode + "\"");
    }
    return py::bool_(refine) ? CORVANE_REFINE_FULL : CORVANE_REFINE_OFF;
}

// What the refine property gives back: the flag for off and full, as before
// "auto" existed, and "auto".
py::object refine_value(int refine)
{
    if (refine == CORVANE_REFINE_AUTO)
        return py::str("auto");
    return py::bool_(refine != CORVANE_REFINE_OFF);
}

// The options of a session but its size, checked so that a refusal says which
// one was wrong (corvane_open would only say that one was).
corvane_options make_options(const std::string &layout, const Whole &threads, const py::object &refine,
                             const Whole &max_value, const std::string &kernels)
{
    corvane_options options;
    corvane_options_init(&options);
    options.layout = parse_layout(layout);
    options.kernels = parse_kernels(kernels);
    if (threads.value < 0 || threads.value > 1024)
        refuse("threads takes 1 to 1024, or 0 for every core, not " + threads.text);
    options.threads = (int)threads.value;
    if (max_value.value < 1 || max_value.value > 65535)
        refuse("max_value takes 1 to 65535, not " + max_value.text);
    options.max_value = (int)max_value.value;
    options.refine = parse_refine(refine);
    if (!corvane_kernels_available(options.kernels))
        fail(CORVANE_E_KERNELS, std::string("kernels=\"") + kernels_name(options.kernels) + "\"");
    return options;
}

}  // namespace corvane_python
