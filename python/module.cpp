// corvane._corvane: sessions and PSNR for Python, on the C interface alone
// (files.cpp adds the frame files).  corvane/__init__.py builds demosaic(),
// stream(), read(), read_sequence() and write() on top.
//
// Frames are taken through their strides when the C calls can read them in
// place (samples side by side, rows a whole number of samples apart, aligned,
// native byte order) and copied only otherwise.  The interpreter lock is
// released while a session works; a mutex per session keeps one thread in it
// at a time, as the C interface asks.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <corvane.h>

#include "python/arguments.h"
#include "python/files.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace py = pybind11;

using namespace corvane_python;

namespace {

// Writes a shape the way Python prints a tuple, so (1080, 1920) for two axes and (5,) with its
// trailing comma for one. psnr() also compares two shapes through this text.
std::string shape_text(const py::array &a)
{
    std::string text = "(";
    for (py::ssize_t i = 0; i < a.ndim(); i++) {
        if (i > 0)
            text += ", ";
        text += std::to_string(a.shape(i));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

std::string dtype_text(const py::array &a)
{
    return py::str(a.dtype()).cast<std::string>();
}

// Tests kind and width only, so bool and signed integers of the same width fail. Byte order is not
// looked at: a big-endian uint16 array passes here and is sorted out later by usable_in_place()
// and contiguous_copy().
bool is_unsigned(const py::array &a, int itemsize)
{
    return a.dtype().kind() == 'u' && a.itemsize() == itemsize;
}

// Samples of 8 or 16 bits; anything else is refused, never cast.
int sample_size(const py::array &a, const char *what)
{
    if (is_unsigned(a, 1))
        return 1;
    if (is_unsigned(a, 2))
        return 2;
    refuse(std::string(what) + " of dtype " + dtype_text(a) +
           " are refused (never cast): corvane takes uint8 or uint16 samples");
}

bool native_order(const py::array &a)
{
    return a.dtype().attr("isnative").cast<bool>();
}

// Any itemsize other than 1 gives uint16, so callers must pass 1 or 2 only.
py::dtype native_dtype(int itemsize)
{
    return itemsize == 1 ? py::dtype::of<uint8_t>() : py::dtype::of<uint16_t>();
}

// Whether the C calls can read or write the array in place: every axis after
// the first packed (samples, and the R, G, B of a pixel, side by side), rows
// a whole number of samples apart and at least `row_bytes` long, the data
// aligned and in native byte order.
bool usable_in_place(const py::array &a, int itemsize, py::ssize_t row_bytes)
{
    // Walks from the last axis towards the rows, each axis having to step over exactly what lies
    // inside it. For a uint16 array of shape (4, 5, 3) the strides must be 2 for the channels and
    // 6 for the pixels, and the row stride an even number of at least 30. Padding between rows is
    // thus allowed, padding between pixels is not.
    const py::ssize_t *strides = a.strides();
    py::ssize_t expected = itemsize;
    for (py::ssize_t axis = a.ndim() - 1; axis > 0; axis--) {
        if (strides[axis] != expected)
            return false;
        expected *= a.shape(axis);
    }
    // Strides are signed in numpy. An array flipped top to bottom has a negative row stride and
    // fails the first test below, which is what lets callers cast the stride to size_t.
    const py::ssize_t row = strides[0];
    return row >= row_bytes && row % itemsize == 0 &&
           reinterpret_cast<uintptr_t>(a.data()) % (uintptr_t)itemsize == 0 && native_order(a);
}

py::array contiguous_copy(const py::array &a, int itemsize)
{
    // One numpy call packs the rows, brings the bytes into native order and widens uint8 to uint16
    // when itemsize is 2. Widening keeps the value, so 200 stays 200 and is not scaled to the
    // larger range.
    py::module_ numpy = py::module_::import("numpy");
    return numpy.attr("ascontiguousarray")(a, py::arg("dtype") = native_dtype(itemsize))
        .cast<py::array>();
}

// Lists and other sequences are refused rather than converted. The result is another reference to
// the caller's own array, not a copy, so what pull() writes through it lands in the caller's out.
py::array as_array(const py::handle &object, const char *what)
{
    if (!py::isinstance<py::array>(object))
        throw py::type_error(std::string(what) + " must be a numpy array, not " +
                             py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
    return py::reinterpret_borrow<py::array>(object);
}

// Owns one corvane_session. push() and pull() share a pattern: check arguments with the
// interpreter lock held, release it, take mutex_, look at session_ again, make the C call, and
// raise only once the interpreter lock is back. The guards' order matters: the interpreter lock is
// given up before waiting for mutex_, and mutex_ is freed before the interpreter lock is taken
// again, so two threads cannot each hold the lock the other wants.
class Session {
public:
    Session(const py::object &width_object, const py::object &height_object,
            const std::string &layout, const py::object &threads, const py::object &refine,
            const py::object &max_value, const std::string &kernels)
    {
        // The sizes are checked as whole numbers before the casts to int below, so a value past
        // INT_MAX is refused instead of wrapping. Their text is kept for the error messages.
        const Whole width = whole_number(width_object), height = whole_number(height_object);
        const std::string size = width.text + " x " + height.text;
        if (width.value < 3 || height.value < 3)
            refuse("frame size " + size + " is below 3 x 3");
        if (width.value > INT_MAX || height.value > INT_MAX)
            refuse("frame size " + size + " is too large");
        // make_options() is not given the frame size, so width and height are filled in afterwards
        // and must be set before corvane_open() sees the options.
        corvane_options options = make_options(layout, whole_number(threads), refine,
                                               whole_number(max_value), kernels);
        options.width = (int)width.value;
        options.height = (int)height.value;
        int status;
        corvane_session *opened = nullptr;
        {
            py::gil_scoped_release unlocked;
            status = corvane_open(&options, &opened);
        }
        session_ = opened;
        if (status < 0) {
            // Sizes below 3 or above INT_MAX were refused earlier, so an argument error from the
            // open call is worded as a size that is too large.
            std::string what = "cannot open a session for " + size + " frames";
            if (status == CORVANE_E_ARGUMENT)
                what += " (too large)";
            else if (status == CORVANE_E_THREADS)
                what += " with " + std::to_string(options.threads) + " threads";
            fail(status, what);
        }
        options_ = options;
    }

    ~Session()
    {
        // Nobody else holds the object any more: no lock needed.
        corvane_close(session_.load());
    }

    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void push(const py::object &object)
    {
        // This local reference keeps the samples alive while the interpreter lock is released,
        // even if the caller drops the array meanwhile. It may be replaced by a converted copy
        // further down.
        py::array frame = as_array(object, "a frame");
        // Gives an early error on a closed session. It is no guarantee for the C call, since
        // another thread may close the session before the mutex is taken, hence the second look
        // under the lock.
        check_open();
        if (frame.ndim() != 2)
            refuse("a frame is a 2-D array of height x width samples, not of shape " +
                   shape_text(frame));
        const int itemsize = sample_size(frame, "frames");
        if (frame.shape(0) != options_.height || frame.shape(1) != options_.width)
            refuse("frame of shape " + shape_text(frame) + "; this session takes (" +
                   std::to_string(options_.height) + ", " + std::to_string(options_.width) + ")");

        // 8-bit samples go to an 8-bit session as they are, and widened to
        // one of any other max_value.
        const bool eight = itemsize == 1 && options_.max_value == 255;
        // The sample size the C call will read. A uint8 frame for max_value 255 is pushed as 8
        // bits; for max_value 4095 it differs from itemsize, which forces the widening copy; a
        // uint16 frame goes through corvane_push16() even when max_value is 255.
        const int pushed_size = eight ? 1 : 2;
        if (pushed_size != itemsize ||
            !usable_in_place(frame, itemsize, (py::ssize_t)options_.width * itemsize))
            frame = contiguous_copy(frame, pushed_size);
        // Stride and pointer must be read after the possible copy, as they then belong to the new
        // array. The stride is in bytes, for 16-bit samples too.
        const size_t stride = (size_t)frame.strides(0);
        const void *data = frame.data();

        int status;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> hold(mutex_);
            if (!session_)
                status = CLOSED;
            else if (eight)
                status = corvane_push(session_, (const uint8_t *)data, stride);
            else
                status = corvane_push16(session_, (const uint16_t *)data, stride);
        }
        // Raised here and not inside the block above, because making a Python exception needs the
        // interpreter lock.
        if (status == CLOSED)
            closed();
        // One status covers two mistakes, and finished_ tells which: input after the end, or a
        // caller who has to pull before pushing more.
        if (status == CORVANE_E_ORDER)
            fail(status, finished_ ? "push after finish()"
                                   : "five ready frames wait: pull() one before the next push");
        if (status == CORVANE_E_ARGUMENT)  // the size and strides were checked above
            fail(status, "the frame holds a sample above max_value " +
                             std::to_string(options_.max_value));
        if (status < 0)
            fail_call(status, "push()");
    }

    py::object pull(const py::object &out, const py::object &dtype)
    {
        // Every refusal in this method comes before the C call, so a wrong out or dtype does not
        // use up a ready frame.
        check_open();
        int itemsize;
        const bool has_out = !out.is_none();
        py::array target;
        if (has_out) {
            target = as_array(out, "out");
            itemsize = sample_size(target, "outputs");
            if (target.ndim() != 3 || target.shape(0) != options_.height ||
                target.shape(1) != options_.width || target.shape(2) != 3)
                refuse("out of shape " + shape_text(target) + "; this session gives (" +
                       std::to_string(options_.height) + ", " + std::to_string(options_.width) +
                       ", 3)");
            if (!target.writeable())
                refuse("out is read-only");
            // out alone fixes the sample size. A dtype given beside it can only agree or be
            // refused; it never converts.
            if (!dtype.is_none()) {
                py::dtype wanted = py::dtype::from_args(dtype);
                if (wanted.kind() != 'u' || wanted.itemsize() != itemsize)
                    refuse("dtype=" + py::str(wanted).cast<std::string>() + " but out is " +
                           dtype_text(target));
            }
        } else if (!dtype.is_none()) {
            py::dtype wanted = py::dtype::from_args(dtype);
            if (wanted.kind() != 'u' || (wanted.itemsize() != 1 && wanted.itemsize() != 2))
                refuse("outputs of dtype " + py::str(wanted).cast<std::string>() +
                       " are refused: corvane gives uint8 or uint16 samples");
            itemsize = (int)wanted.itemsize();
        } else {
            // With neither out nor dtype, the outputs are uint8 for max_value 255 and uint16 for
            // any other, including those below 255. The dtype property reports the same choice.
            itemsize = options_.max_value == 255 ? 1 : 2;
        }
        if (itemsize == 1 && options_.max_value > 255)
            refuse("uint8 outputs cannot hold samples up to max_value " +
                   std::to_string(options_.max_value));

        // The array the C call writes: out itself when it can, otherwise a
        // fresh one, kept for the next call when no frame was ready.
        const py::ssize_t row_bytes = (py::ssize_t)options_.width * 3 * itemsize;
        // False also when out was given but is laid out in a way the C call cannot write, such as
        // a view with reversed columns. The frame then goes to a separate array and is copied into
        // out at the end.
        const bool in_place = has_out && usable_in_place(target, itemsize, row_bytes);
        py::array written;
        if (in_place) {
            written = target;
        } else if (!spare_.is_none() && spare_.cast<py::array>().itemsize() == itemsize) {
            // The spare is reused only if its sample size fits this call, as dtype may change from
            // one pull to the next. Its shape always fits, since the frame size is fixed for the
            // session.
            written = spare_.cast<py::array>();
        } else {
            written = py::array(native_dtype(itemsize),
                                {(py::ssize_t)options_.height, (py::ssize_t)options_.width,
                                 (py::ssize_t)3});
        }
        // Cleared while the interpreter lock is still held. Otherwise a second thread in pull()
        // could pick up the same array during the C call, or a later pull could overwrite a frame
        // already handed to the caller.
        spare_ = py::none();
        // Three routes follow. With max_value 255 and uint8 outputs the 8-bit call writes
        // directly; with uint16 outputs the 16-bit call does; with max_value 200 and uint8 outputs
        // the 16-bit call fills wide_, which is then narrowed.
        const bool eight = itemsize == 1 && options_.max_value == 255;
        const bool narrow = itemsize == 1 && !eight;  // uint8 outputs of a session below 255
        const size_t stride = (size_t)written.strides(0);
        void *data = written.mutable_data();
        // Held as size_t so that the products below are not computed in int, which a large frame
        // could overflow.
        const size_t width = (size_t)options_.width, height = (size_t)options_.height;

        int status;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> hold(mutex_);
            if (!session_) {
                status = CLOSED;
            } else if (eight) {
                status = corvane_pull(session_, (uint8_t *)data, stride);
            } else if (!narrow) {
                status = corvane_pull16(session_, (uint16_t *)data, stride);
            } else {
                // wide_ belongs to the session, so it is touched only under mutex_. After the
                // first narrow pull the size stays the same and the resize costs nothing.
                wide_.resize(width * height * 3);
                // The stride is in bytes: three samples of two bytes per pixel, so 24 for a width
                // of 4.
                status = corvane_pull16(session_, wide_.data(), width * 6);
                // Runs only when a frame was delivered. Source rows are packed, while destination
                // rows follow the stride of the output array. The cast to uint8 loses nothing as
                // long as samples stay within max_value, which is below 255 on this route.
                for (size_t y = 0; status == 1 && y < height; y++)
                    for (size_t x = 0; x < width * 3; x++)
                        ((uint8_t *)data)[y * stride + x] = (uint8_t)wide_[y * width * 3 + x];
            }
        }
        if (status == CLOSED)
            closed();
        if (status < 0)
            fail_call(status, "pull()");
        // No frame was ready. Keeping the unused array means that a caller who polls does not
        // allocate one per call. An out array is never kept, as it is the caller's.
        if (status == 0) {
            if (!in_place)
                spare_ = written;
            return py::none();
        }
        // copyto() follows whatever strides and byte order out has. The caller gets out itself
        // back, as in the in-place case, where written and out are the same array.
        if (has_out && !in_place) {
            py::module_::import("numpy").attr("copyto")(target, written);
            return target;
        }
        return written;
    }

    void finish()
    {
        check_open();
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> hold(mutex_);
            if (session_)
                corvane_finish(session_);
        }
        // Set once the interpreter lock is held again, because push() and the finished property
        // read this plain bool under that lock and not under mutex_.
        finished_ = true;
    }

    // Waits on mutex_ for a push or pull in progress, so the buffers are not freed under a running
    // C call. exchange() takes the handle and leaves null in one step, so later calls find the
    // session closed and no handle is closed twice.
    void close()
    {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(mutex_);
        corvane_close(session_.exchange(nullptr));
    }

    const corvane_options &options() const { return options_; }
    bool is_closed() const { return session_ == nullptr; }
    bool is_finished() const { return finished_; }

private:
    void check_open() const
    {
        if (!session_)
            closed();
    }

    [[noreturn]] static void closed()
    {
        throw py::value_error("the session is closed");
    }

    // A status of the calls made under the lock: the session was closed.
    static constexpr int CLOSED = -1000;

    // Atomic: closed() and check_open() read it with the interpreter lock
    // while close() may be clearing it under the mutex alone.
    std::atomic<corvane_session *> session_{nullptr};
    // Written only by the constructor, so the methods read it without the mutex.
    corvane_options options_{};
    bool finished_ = false;
    // Guards the C calls and wide_. Take it only after releasing the interpreter lock: a thread
    // that waited here with that lock would block one that holds the mutex and needs the
    // interpreter to go on.
    std::mutex mutex_;
    // The output array left over from a pull that found no frame, or None. Guarded by the
    // interpreter lock, not by mutex_, as it is a Python object.
    py::object spare_ = py::none();
    std::vector<uint16_t> wide_;
};

void check_options(const std::string &layout, const py::object &threads, const py::object &refine,
                   const py::object &max_value, const std::string &kernels)
{
    // The result is dropped: the call is made for the refusals alone, so options can be checked
    // without a frame size and without opening a session.
    make_options(layout, whole_number(threads), refine, whole_number(max_value), kernels);
}

// One frame's PSNR; rgb and truth are (H, W, 3) arrays of one sample size.
py::tuple psnr_frame(py::array rgb, py::array truth, int itemsize, int max_value)
{
    // The casts hold because psnr() has already refused rows and columns above INT_MAX.
    const int width = (int)rgb.shape(1), height = (int)rgb.shape(0);
    // uint8 frames below 255 go through the 16-bit computation.
    const bool eight = itemsize == 1 && max_value == 255;
    // uint8 frames with max_value 200 give size 2 and itemsize 1, so both arrays are widened by
    // copying. With equal sizes, each array is copied only if its own layout demands it.
    const int size = eight ? 1 : 2;
    const py::ssize_t row_bytes = (py::ssize_t)width * 3 * itemsize;
    if (size != itemsize || !usable_in_place(rgb, itemsize, row_bytes))
        rgb = contiguous_copy(rgb, size);
    if (size != itemsize || !usable_in_place(truth, itemsize, row_bytes))
        truth = contiguous_copy(truth, size);
    double values[3];
    int status;
    {
        py::gil_scoped_release unlocked;
        status = eight ? corvane_psnr((const uint8_t *)rgb.data(), (size_t)rgb.strides(0),
                                      (const uint8_t *)truth.data(), (size_t)truth.strides(0),
                                      width, height, values)
                       : corvane_psnr16((const uint16_t *)rgb.data(), (size_t)rgb.strides(0),
                                        (const uint16_t *)truth.data(), (size_t)truth.strides(0),
                                        width, height, max_value, values);
    }
    if (status < 0)
        fail(status, "psnr() of " + std::to_string(width) + " x " + std::to_string(height) +
                         " frames at max_value " + std::to_string(max_value));
    return py::make_tuple(values[0], values[1], values[2]);
}

py::object psnr(const py::object &output_object, const py::object &truth_object,
                const py::object &max_value_object)
{
    py::array output = as_array(output_object, "output");
    py::array truth = as_array(truth_object, "truth");
    const int itemsize = sample_size(output, "frames");
    // Compares kind and width rather than the dtypes themselves, so a little-endian and a
    // big-endian uint16 array may be compared; psnr_frame() converts the one that is not native.
    if (output.dtype().kind() != truth.dtype().kind() || output.itemsize() != truth.itemsize())
        refuse("output is " + dtype_text(output) + " but truth is " + dtype_text(truth));
    if (output.ndim() != truth.ndim() || shape_text(output) != shape_text(truth))
        refuse("output of shape " + shape_text(output) + " but truth of shape " +
               shape_text(truth));
    if ((output.ndim() != 3 && output.ndim() != 4) || output.shape(output.ndim() - 1) != 3)
        refuse("psnr() takes frames of shape (H, W, 3) or (N, H, W, 3), not " +
               shape_text(output));
    // The size is checked before any copy: the C calls count in int.
    const py::ssize_t rows = output.shape(output.ndim() - 3), columns = output.shape(output.ndim() - 2);
    if (rows > INT_MAX || columns > INT_MAX)
        refuse("psnr() of " + std::to_string(columns) + " x " + std::to_string(rows) +
               " frames: too large");
    int max_value;
    if (max_value_object.is_none()) {
        // The dtype does not tell how many of the 16 bits are in use, and PSNR depends on the peak
        // value, so there is no default to fall back on.
        if (itemsize == 2)
            refuse("uint16 frames need max_value=, 1 to 65535 (4095 for 12-bit samples)");
        max_value = 255;
    } else {
        // Any integer (a Python int of any size, a numpy one), never a float.
        py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(max_value_object.ptr()));
        // PyNumber_Index() returns null with a Python exception already set, for a float for
        // instance, and that exception is passed on as it is.
        if (!index)
            throw py::error_already_set();
        int overflow = 0;
        // An integer too big for long long sets overflow instead of raising, so it gets the same
        // refusal as 0 or 70000. The message prints the Python integer and therefore shows its
        // full value.
        const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
        const int top = itemsize == 1 ? 255 : 65535;
        if (overflow != 0 || value < 1 || value > top)
            refuse("max_value takes 1 to " + std::to_string(top) + " for " +
                   dtype_text(output) + " frames, not " + py::str(index).cast<std::string>());
        max_value = (int)value;
    }
    // A single frame returns a tuple of three floats; a stack returns an (N, 3) float64 array with
    // one row per frame.
    if (output.ndim() == 3)
        return psnr_frame(output, truth, itemsize, max_value);
    const py::ssize_t count = output.shape(0);
    py::array_t<double> values({count, (py::ssize_t)3});
    // This view skips bounds checks; i and c stay within the shape given just above.
    auto view = values.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < count; i++) {
        // Indexing the first axis with an integer gives a view, so the frames are not copied here.
        // A stack of no frames skips the loop and returns an empty (0, 3) array.
        py::tuple one = psnr_frame(output[py::int_(i)].cast<py::array>(),
                                   truth[py::int_(i)].cast<py::array>(), itemsize, max_value);
        for (int c = 0; c < 3; c++)
            view(i, c) = one[c].cast<double>();
    }
    return values;
}

}  // namespace

PYBIND11_MODULE(_corvane, m)
{
    m.doc() = "corvane's C interface for Python: sessions, PSNR, version and kernel paths.";

    m.attr("E_ARGUMENT") = CORVANE_E_ARGUMENT;
    m.attr("E_NOMEM") = CORVANE_E_NOMEM;
    m.attr("E_THREADS") = CORVANE_E_THREADS;
    m.attr("E_ORDER") = CORVANE_E_ORDER;
    m.attr("E_KERNELS") = CORVANE_E_KERNELS;
    m.attr("E_DEPTH") = CORVANE_E_DEPTH;
    m.attr("__version__") = corvane_version();

    // All options after width and height are keyword-only, as are both of pull(). __exit__ closes
    // the session and returns None, so an exception raised inside a with block still reaches the
    // caller.
    py::class_<Session>(m, "Session", "A session: push CFA frames in order, pull RGB frames.")
        .def(py::init<const py::object &, const py::object &, const std::string &,
                      const py::object &, const py::object &, const py::object &, const std::string &>(),
             py::arg("width"), py::arg("height"), py::kw_only(), py::arg("layout") = "GRBG",
             py::arg("threads") = 1, py::arg("refine") = true, py::arg("max_value") = 255,
             py::arg("kernels") = "auto")
        .def("push", &Session::push, py::arg("frame"),
             "Pushes one CFA frame, a (height, width) array of uint8 or uint16 samples.")
        .def("pull", &Session::pull, py::kw_only(), py::arg("out") = py::none(),
             py::arg("dtype") = py::none(),
             "The next ready frame as a fresh (height, width, 3) array (written into out "
             "when given), or None when none is ready.")
        .def("finish", &Session::finish, "The input has ended: every waiting frame becomes ready.")
        .def("close", &Session::close, "Ends the session and frees its buffers.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Session &s, const py::args &) { s.close(); })
        .def_property_readonly("width", [](const Session &s) { return s.options().width; })
        .def_property_readonly("height", [](const Session &s) { return s.options().height; })
        .def_property_readonly("max_value", [](const Session &s) { return s.options().max_value; })
        .def_property_readonly("layout", [](const Session &s) { return layout_name(s.options().layout); })
        .def_property_readonly("threads", [](const Session &s) { return s.options().threads; })
        .def_property_readonly("refine", [](const Session &s) { return refine_value(s.options().refine); })
        .def_property_readonly("kernels", [](const Session &s) { return kernels_name(s.options().kernels); })
        .def_property_readonly("dtype", [](const Session &s) {
            // Must stay in step with the default in pull(), so that an array allocated with this
            // dtype matches what pull() would return.
            return native_dtype(s.options().max_value == 255 ? 1 : 2);
        })
        .def_property_readonly("closed", &Session::is_closed)
        .def_property_readonly("finished", &Session::is_finished);

    m.def("psnr", &psnr, py::arg("output"), py::arg("truth"), py::arg("max_value") = py::none(),
          "Per-channel PSNR (red, green, blue, in dB) as the command line's report computes it.");
    m.def("strerror", &corvane_strerror, py::arg("status"), "The library's text for a status.");
    m.def("kernels_available", [](const std::string &name) {
        return corvane_kernels_available(parse_kernels(name)) != 0;
    }, py::arg("kernels"));
    m.def("cpu_count", &corvane_cpu_count, "The number of threads that threads=0 takes.");
    m.def("_check_options", &check_options, py::arg("layout"), py::arg("threads"),
          py::arg("refine"), py::arg("max_value"), py::arg("kernels"));
    // Lets Python code raise its refusals through the same refuse() as the C++ side, so both give
    // the same kind of exception.
    m.def("_refuse", [](const std::string &what) { refuse(what); }, py::arg("what"));
    bind_files(m);
}
