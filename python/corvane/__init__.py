"""corvane: multi-frame demosaicking of raw Bayer frame sequences.

    demosaic(frames, ...)   a whole sequence, (N, H, W) in, (N, H, W, 3) out
    stream(frames, ...)     a generator of output frames, each as soon as it is ready
    Session(width, height, ...)  push(), pull(), finish(), close(), a context manager
    psnr(output, truth, max_value=None)  (red, green, blue) in dB, as the report prints them
    read(path), read_sequence(pattern, first, last)  frame files as arrays, with what they say
    write(path, rgb, max_value=None)  a frame as PPM, PNG or TIFF

Frames are numpy arrays of uint8 samples (max_value 255 unless told) or uint16
ones (max_value= required: 1023 for 10-bit samples, 4095 for 12-bit, ...).
The outputs have the dtype of the inputs and hold the command line's bytes.
"""
import re as _re
from typing import NamedTuple as _NamedTuple, Optional as _Optional, Tuple as _Tuple

import numpy as _numpy

from ._corvane import (E_ARGUMENT, E_DEPTH, E_KERNELS, E_NOMEM, E_ORDER, E_THREADS, Session,
                       __version__, cpu_count, kernels_available, psnr, raw_support_built, strerror,
                       tiff_support_built)
from ._corvane import _check_options, _read, _read_sequence, _refuse, _write

__all__ = ["demosaic", "stream", "Session", "psnr", "read", "read_sequence", "write", "FrameInfo",
           "strerror", "kernels_available", "cpu_count", "raw_support_built", "tiff_support_built",
           "__version__", "E_ARGUMENT", "E_NOMEM", "E_THREADS", "E_ORDER", "E_KERNELS", "E_DEPTH"]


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


# The command line's limit of samples in a first frame (--max-samples).
MAX_SAMPLES = 268435456


class FrameInfo(_NamedTuple):
    """What a frame file says: its format ("pgm", "ppm", "png", "tiff" or "raw"),
    size, channels (1 for a mosaic, 3 for RGB) and max_value; for camera raw
    files also the Bayer layout of the top-left 2 x 2 block, the black level of
    each of its sites (row by row, already subtracted from the samples) and the
    white level.  layout, black and white are None for other files."""
    format: str
    width: int
    height: int
    channels: int
    max_value: int
    layout: _Optional[str]
    black: _Optional[_Tuple[int, int, int, int]]
    white: _Optional[int]


def read(path, max_samples=MAX_SAMPLES):
    """Reads a frame file as the command line reads it: a PGM or PPM, a PNG, a
    grayscale or RGB TIFF, or a camera raw file (through LibRaw).  Returns
    (samples, FrameInfo): an (H, W) mosaic or an (H, W, 3) frame, uint8 up to
    max_value 255 and uint16 above.  A file the command line refuses raises
    ValueError with its words; max_samples is --max-samples.
    """
    samples, info = _read(_path_text(path), max_samples)
    return samples, FrameInfo(**info)


# One %d or %i conversion with flags, width and precision, as the command line takes it.
_CONVERSION = _re.compile(r"%%|%([-+ #0]*[0-9]*(?:\.[0-9]*)?)?([a-zA-Z]?)")


def _frame_name(pattern, number):
    conversions = [m for m in _CONVERSION.finditer(pattern) if m.group(0) != "%%"]
    if any(m.group(2) not in ("d", "i") for m in conversions):
        raise ValueError("File-name pattern %s cannot be used: only %%d or %%i with flags, width "
                         "and precision is allowed." % pattern)
    if len(conversions) > 1:
        raise ValueError("File-name pattern %s cannot be used: it holds more than one conversion."
                         % pattern)
    return pattern % number if conversions else pattern.replace("%%", "%")


def read_sequence(pattern, first, last, max_samples=MAX_SAMPLES):
    """Reads frames first to last (inclusive) of a file-name pattern such as
    "burst_%03d.dng" into one (N, H, W) (or (N, H, W, 3)) array, with the
    FrameInfo of the first.  Every frame must be of the first's size, channels
    and max_value (raw frames: of its layout and levels), as in a run of the
    command line; the refusals raise ValueError with its words.

        frames, info = corvane.read_sequence("burst_%03d.dng", 1, 8)
        rgb = corvane.demosaic(frames, layout=info.layout, max_value=info.max_value)
    """
    pattern = _path_text(pattern)
    first, last = _index(first, "first"), _index(last, "last")
    if last < first:
        raise ValueError("last frame %d comes before first frame %d" % (last, first))
    names = [_frame_name(pattern, n) for n in range(first, last + 1)]
    samples, info = _read_sequence(names, max_samples)
    return samples, FrameInfo(**info)


def write(path, rgb, max_value=None, *, srgb=False, compression="deflate"):
    """Writes an (H, W, 3) frame as the command line writes its outputs: PNG for a
    name ending in .png, TIFF for .tif or .tiff (any case), PPM otherwise.
    uint8 frames are at max_value 255 unless told; uint16 ones need max_value=
    (16-bit PNG and TIFF samples are scaled to the full range, noted in the
    file).  For TIFF, srgb=True says so in ImageDescription (otherwise "linear
    camera RGB") and compression is "deflate" (the default), "lzw" or "none".
    The file is whole or absent.
    """
    path = _path_text(path)
    if not isinstance(rgb, _numpy.ndarray):
        raise TypeError("rgb must be a numpy array, not %s" % type(rgb).__name__)
    dtype = _sample_dtype(rgb, 0)
    if rgb.ndim != 3 or rgb.shape[2] != 3:
        _refuse("write() takes a frame of shape (H, W, 3), not %s" % (rgb.shape,))
    max_value = _max_value(dtype, max_value)
    if dtype == _numpy.uint16 and not 1 <= max_value <= 65535:
        _refuse("max_value takes 1 to 65535 for uint16 frames, not %d" % max_value)
    if dtype == _numpy.uint8 and max_value == 255:
        frame = _numpy.ascontiguousarray(rgb, dtype=_numpy.uint8)
    else:
        frame = _numpy.ascontiguousarray(rgb, dtype=_numpy.uint16)
    _write(path, frame, max_value, bool(srgb), compression)


def _path_text(path):
    import os
    text = os.fspath(path)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    return text


def _index(value, what):
    import operator
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__)) from None
