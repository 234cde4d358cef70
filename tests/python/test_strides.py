"""Frames that are not C-contiguous give the bytes of their contiguous copies,
read through their strides where the library can, copied where it cannot."""
import tracemalloc

import numpy as np
import pytest

import corvane
from conftest import make_sequence

H, W = 30, 40


@pytest.fixture(scope="module")
def cfa(tmp_path_factory):
    return make_sequence(tmp_path_factory.mktemp("seq"), W, H, 7)[0]


def padded(frames, top=3, left=5, right=7):
    """The frames inside larger ones: rows further apart than a row's samples."""
    big = np.full((len(frames), H + top + 2, W + left + right), 99, dtype=frames.dtype)
    big[:, top:top + H, left:left + W] = frames
    return big[:, top:top + H, left:left + W]


def every_other_column(frames):
    big = np.zeros((len(frames), H, 2 * W), dtype=frames.dtype)
    big[:, :, ::2] = frames
    return big[:, :, ::2]


def unaligned16(frames):
    """uint16 samples at odd addresses, rows an odd number of bytes apart."""
    n = len(frames)
    buffer = np.zeros(n * H * (2 * W + 1) + 1, dtype=np.uint8)
    out = np.ndarray((n, H, W), dtype=np.uint16, buffer=buffer, offset=1,
                     strides=(H * (2 * W + 1), 2 * W + 1, 2))
    out[...] = frames
    return out


VIEWS = {
    "padded rows": padded,
    "every other column": every_other_column,
    "flipped twice": lambda f: np.ascontiguousarray(f[:, ::-1, ::-1])[:, ::-1, ::-1],
    "Fortran order": lambda f: np.asfortranarray(f),
    "transposed back": lambda f: np.ascontiguousarray(f.transpose(0, 2, 1)).transpose(0, 2, 1),
    "big-endian": lambda f: f.astype(f.dtype.newbyteorder(">")),
    "read-only": lambda f: np.frombuffer(f.tobytes(), dtype=f.dtype).reshape(f.shape),
}


@pytest.mark.parametrize("name", sorted(VIEWS))
@pytest.mark.parametrize("bits", [8, 12])
def test_views_give_the_bytes_of_contiguous_frames(cfa, name, bits):
    frames = cfa if bits == 8 else cfa.astype(np.uint16) * 16 + 5
    max_value = None if bits == 8 else 4095
    view = VIEWS[name](frames)
    assert np.array_equal(view, frames)
    if name != "read-only" and name != "big-endian":
        assert not view.flags.c_contiguous
    expected = corvane.demosaic(frames, max_value=max_value)
    assert np.array_equal(corvane.demosaic(view, max_value=max_value), expected)
    assert np.array_equal(np.stack(list(corvane.stream(view, max_value=max_value))), expected)


@pytest.mark.parametrize("axes", ["rows", "columns", "frames"])
def test_broadcast_frames_with_zero_strides(cfa, axes):
    # broadcast_to gives strides of 0: rows (or samples) that share their
    # bytes are copied apart; frames that share one buffer are read in place.
    shape = cfa.shape
    view = {"rows": lambda: np.broadcast_to(cfa[:, :1, :], shape),
            "columns": lambda: np.broadcast_to(cfa[:, :, :1], shape),
            "frames": lambda: np.broadcast_to(cfa[:1], shape)}[axes]()
    assert 0 in view.strides
    assert np.array_equal(corvane.demosaic(view), corvane.demosaic(np.ascontiguousarray(view)))


def test_unaligned_uint16_frames(cfa):
    frames = cfa.astype(np.uint16) * 16 + 5
    view = unaligned16(frames)
    assert not view.flags.aligned and np.array_equal(view, frames)
    assert np.array_equal(corvane.demosaic(view, max_value=4095),
                          corvane.demosaic(frames, max_value=4095))


def test_the_caller_s_frames_are_left_as_they_were(cfa):
    view = padded(cfa)
    before = view.base.copy()
    corvane.demosaic(view)
    assert np.array_equal(view.base, before)


@pytest.mark.parametrize("layout", ["padded", "strided", "big-endian"])
def test_pull_writes_into_out_of_any_layout(cfa, layout):
    expected = corvane.demosaic(cfa)
    if layout == "padded":
        big = np.zeros((H + 2, W + 3, 3), dtype=np.uint8)
        out = big[1:1 + H, 2:2 + W]
    elif layout == "strided":
        big = np.zeros((H, W, 6), dtype=np.uint8)
        out = big[:, :, ::2]
    else:
        out = np.zeros((H, W, 3), dtype=">u2")
        expected = expected.astype(np.uint16)
    got = []
    with corvane.Session(W, H) as session:
        for frame in cfa:
            session.push(frame)
            while session.pull(out=out) is not None:
                got.append(out.copy())
        session.finish()
        while session.pull(out=out) is not None:
            got.append(out.copy())
    assert np.array_equal(np.stack(got), expected)
    if layout == "padded":
        assert (big[0] == 0).all() and (big[:, :2] == 0).all() and (big[:, 2 + W:] == 0).all()


def copied_bytes(call):
    """The most memory numpy (and Python) held at once during call()."""
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize("dtype, max_value", [(np.uint8, 255), (np.uint16, 1000)])
def test_frames_are_copied_only_when_their_strides_cannot_be_used(dtype, max_value):
    height, width = 200, 300
    frame_bytes = height * width * np.dtype(dtype).itemsize
    rows_apart = np.zeros((height + 4, width + 9), dtype=dtype)[2:2 + height, 3:3 + width]
    columns_apart = np.zeros((height, 2 * width), dtype=dtype)[:, ::2]
    swapped = np.zeros((height, width), dtype=np.dtype(dtype).newbyteorder(">"))
    with corvane.Session(width, height, max_value=max_value) as session:
        assert copied_bytes(lambda: session.push(rows_apart)) < frame_bytes // 10
        assert copied_bytes(lambda: session.push(columns_apart)) >= frame_bytes
        if dtype == np.uint16:
            assert copied_bytes(lambda: session.push(swapped)) >= frame_bytes


@pytest.mark.parametrize("name", ["padded", "flipped twice", "big-endian"])
def test_psnr_of_views_is_that_of_contiguous_frames(cfa, name):
    out = corvane.demosaic(cfa[:5])
    truth = np.roll(out, 1, axis=0)  # another frame as truth: finite values
    view = {
        "padded": lambda a: np.pad(a, ((0, 0), (1, 2), (3, 1), (0, 0)))[:, 1:1 + H, 3:3 + W],
        "flipped twice": lambda a: np.ascontiguousarray(a[:, ::-1, ::-1])[:, ::-1, ::-1],
        "big-endian": lambda a: a.astype(">u2"),
    }[name]
    expected = corvane.psnr(out, truth)
    # uint16 at 255 is the 8-bit computation (its squares in double, the same values).
    got = corvane.psnr(view(out), view(truth), max_value=255)
    assert np.isfinite(expected).all() and np.array_equal(got, expected)
