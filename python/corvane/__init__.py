"""corvane: multi-frame demosaicking of raw Bayer frame sequences.

    demosaic(frames, ...)   a whole sequence, (N, H, W) in, (N, H, W, 3) out
    stream(frames, ...)     a generator of output frames, each as soon as it is ready
    Session(width, height, ...)  push(), pull(), finish(), close(), a context manager
    psnr(output, truth, max_value=None)  (red, green, blue) in dB, as the report prints them

Frames are numpy arrays of uint8 samples (max_value 255 unless told) or uint16
ones (max_value= required: 1023 for 10-bit samples, 4095 for 12-bit, ...).
The outputs have the dtype of the inputs and hold the command line's bytes.
"""
import numpy as _numpy

from ._corvane import (E_ARGUMENT, E_DEPTH, E_KERNELS, E_NOMEM, E_ORDER, E_THREADS, Session,
                       __version__, cpu_count, kernels_available, psnr, strerror)
from ._corvane import _check_options, _refuse

__all__ = ["demosaic", "stream", "Session", "psnr", "strerror", "kernels_available",
           "cpu_count", "__version__", "E_ARGUMENT", "E_NOMEM", "E_THREADS", "E_ORDER",
           "E_KERNELS", "E_DEPTH"]


def _sample_dtype(frame, index):
    """The native dtype of a frame's samples; anything but uint8 or uint16 is refused."""
    if not isinstance(frame, _numpy.ndarray):
        raise TypeError("frame %d must be a numpy array, not %s" % (index, type(frame).__name__))
    dtype = frame.dtype
    if dtype.kind != "u" or dtype.itemsize not in (1, 2):
        _refuse("frames of dtype %s are refused (never cast): corvane takes uint8 or uint16 "
                "samples" % dtype)
    return _numpy.dtype(_numpy.uint8 if dtype.itemsize == 1 else _numpy.uint16)


def _max_value(dtype, max_value):
    if dtype == _numpy.uint8:
        if max_value is None:
            return 255
        if not 1 <= max_value <= 255:
            _refuse("max_value takes 1 to 255 for uint8 frames, not %d" % max_value)
        return max_value
    if max_value is None:
        _refuse("uint16 frames need max_value=, 1 to 65535 (4095 for 12-bit samples)")
    return max_value


def _first_frame(frame, index, max_value):
    """(dtype, max_value, height, width) of a run from its first frame."""
    dtype = _sample_dtype(frame, index)
    if frame.ndim != 2:
        _refuse("frame %d is a 2-D array of height x width samples, not of shape %s"
                % (index, frame.shape))
    return dtype, _max_value(dtype, max_value), frame.shape[0], frame.shape[1]


def _check_frame(frame, index, dtype):
    if _sample_dtype(frame, index) != dtype:
        _refuse("frame %d is %s but the first frame is %s" % (index, frame.dtype, dtype))


def _sequence(frames):
    """Refuses a single frame where a sequence of frames is expected."""
    if isinstance(frames, _numpy.ndarray):
        if frames.ndim == 2:
            _refuse("a single 2-D frame of shape %s where a sequence of frames is expected: "
                    "pass frame[None] or [frame]" % (frames.shape,))
        if frames.ndim != 3:
            _refuse("frames of shape (N, H, W) are expected, not %s" % (frames.shape,))
    elif isinstance(frames, (str, bytes)) or not hasattr(frames, "__iter__"):
        raise TypeError("frames must be an (N, H, W) array or an iterable of 2-D arrays, not %s"
                        % type(frames).__name__)


def demosaic(frames, layout="GRBG", threads=1, refine=True, max_value=None, kernels="auto"):
    """Demosaicks a whole sequence: an (N, H, W) array, or an iterable of (H, W) arrays,
    of uint8 or uint16 samples, to an (N, H, W, 3) array of the same dtype.

    The frames are those the command line writes for the same frames and options.
    Fewer than four frames are processed as the library does (refined across the
    frames there are).  All outputs are held at once: stream() runs in bounded memory.
    """
    _sequence(frames)
    if not isinstance(frames, _numpy.ndarray):
        frames = list(frames)
    if len(frames) == 0:
        _refuse("no frames")
    _check_options(layout, threads, refine, 255 if max_value is None else max_value, kernels)
    dtype, max_value, height, width = _first_frame(frames[0], 0, max_value)
    count = len(frames)
    out = _numpy.empty((count, height, width, 3), dtype=dtype)
    with Session(width, height, layout=layout, threads=threads, refine=refine,
                 max_value=max_value, kernels=kernels) as session:
        done = 0
        for index in range(count):
            frame = frames[index]
            _check_frame(frame, index, dtype)
            session.push(frame)
            while done < count and session.pull(out=out[done]) is not None:
                done += 1
        session.finish()
        while done < count and session.pull(out=out[done]) is not None:
            done += 1
    return out


def stream(frames, layout="GRBG", threads=1, refine=True, max_value=None, kernels="auto"):
    """A generator of the output frames of a sequence, each a fresh (H, W, 3) array
    yielded as soon as it is ready (once four newer frames were taken, or at the end).

    frames is any iterable of (H, W) arrays (or an (N, H, W) array); it is read
    only as far as needed, so a long video runs in bounded memory: output k
    (from 0) comes once frames 0 to k + 4 are taken, and no more are.  The
    arguments are checked at once, the frames as they are read.
    """
    _sequence(frames)
    _check_options(layout, threads, refine, 255 if max_value is None else max_value, kernels)
    return _stream(iter(frames), layout, threads, refine, max_value, kernels)


_END = object()


def _stream(frames, layout, threads, refine, max_value, kernels):
    first = next(frames, _END)  # a None frame is refused below, not taken as the end
    if first is _END:
        return
    dtype, max_value, height, width = _first_frame(first, 0, max_value)
    with Session(width, height, layout=layout, threads=threads, refine=refine,
                 max_value=max_value, kernels=kernels) as session:
        session.push(first)
        for index, frame in enumerate(frames, 1):
            _check_frame(frame, index, dtype)
            session.push(frame)
            while True:
                rgb = session.pull(dtype=dtype)
                if rgb is None:
                    break
                yield rgb
        session.finish()
        while True:
            rgb = session.pull(dtype=dtype)
            if rgb is None:
                break
            yield rgb
