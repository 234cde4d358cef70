"""Every refusal: a ValueError saying what was wrong, without the library's
generic text for an invalid argument (a TypeError for what is not an array
at all), raised before any work."""
import numpy as np
import pytest

import corvane

ARGUMENT = corvane.strerror(corvane.E_ARGUMENT)


def assert_helpful(message, what):
    """The message names the fault and leaves out the generic text."""
    assert what in message, message
    assert ARGUMENT not in message and not message.startswith("invalid argument"), message
FRAMES = np.zeros((5, 8, 10), dtype=np.uint8)
WIDE = np.zeros((5, 8, 10), dtype=np.uint16)


def above_max():
    frames = WIDE.copy()
    frames[3, 2, 2] = 4096
    return frames


def mixed_shapes():
    return [FRAMES[0], FRAMES[1], np.zeros((8, 11), dtype=np.uint8)]


def mixed_dtypes():
    return [FRAMES[0], WIDE[1]]


def unavailable_kernels():
    missing = [k for k in ("plain", "portable", "avx2") if not corvane.kernels_available(k)]
    if not missing:
        pytest.skip("every kernel path runs on this processor")
    return missing[0]


# (name, call, what the message names beyond the library's text)
DEMOSAIC_REFUSALS = [
    ("float32 frames", lambda f: f(FRAMES.astype(np.float32)), "dtype float32 are refused"),
    ("float64 frames", lambda f: f(FRAMES.astype(np.float64)), "dtype float64 are refused"),
    ("int16 frames", lambda f: f(FRAMES.astype(np.int16)), "dtype int16 are refused"),
    ("bool frames", lambda f: f(FRAMES.astype(bool)), "dtype bool are refused"),
    ("uint32 frames", lambda f: f(FRAMES.astype(np.uint32)), "dtype uint32 are refused"),
    ("a list of int64 frames", lambda f: f([np.zeros((8, 10), dtype=np.int64)] * 4),
     "dtype int64 are refused"),
    ("one 2-D frame", lambda f: f(FRAMES[0]), "single 2-D frame of shape (8, 10)"),
    ("a 4-D array", lambda f: f(FRAMES[None]), "(N, H, W) are expected"),
    ("a list holding a 3-D array", lambda f: f([FRAMES]), "2-D array"),
    ("frames below 3 x 3", lambda f: f(np.zeros((4, 2, 10), dtype=np.uint8)), "10 x 2 is below 3 x 3"),
    ("frames one row short", lambda f: f(np.zeros((4, 3, 2), dtype=np.uint8)), "2 x 3 is below 3 x 3"),
    ("a later frame of another shape", lambda f: f(mixed_shapes()),
     "shape (8, 11); this session takes (8, 10)"),
    ("a later frame of another dtype", lambda f: f(mixed_dtypes()),
     "frame 1 is uint16 but the first frame is uint8"),
    ("uint16 without max_value", lambda f: f(WIDE), "uint16 frames need max_value="),
    ("uint8 at max_value 4095", lambda f: f(FRAMES, max_value=4095), "1 to 255 for uint8"),
    ("max_value 0", lambda f: f(WIDE, max_value=0), "max_value takes 1 to 65535, not 0"),
    ("max_value 65536", lambda f: f(WIDE, max_value=65536), "max_value takes 1 to 65535, not 65536"),
    ("max_value beyond int", lambda f: f(WIDE, max_value=2**40), "1 to 65535, not 1099511627776"),
    ("a sample above max_value", lambda f: f(above_max(), max_value=4095),
     "sample above max_value 4095"),
    ("an unknown layout", lambda f: f(FRAMES, layout="GRGB"), 'not "GRGB"'),
    ("an empty layout", lambda f: f(FRAMES, layout=""), 'not ""'),
    ("threads -1", lambda f: f(FRAMES, threads=-1), "threads takes 1 to 1024"),
    ("threads 1025", lambda f: f(FRAMES, threads=1025), "or 0 for every core, not 1025"),
    ("threads beyond int", lambda f: f(FRAMES, threads=2**32 + 1), "every core, not 4294967297"),
    # Beyond every C integer too: out of range, never a wrong type.
    ("threads 2**70", lambda f: f(FRAMES, threads=2**70), "every core, not 1180591620717411303424"),
    ("threads -2**70", lambda f: f(FRAMES, threads=-2**70), "every core, not -1180591620717411303424"),
    ("max_value 2**70", lambda f: f(WIDE, max_value=2**70), "1 to 65535, not 1180591620717411303424"),
    ("uint8 at max_value 2**70", lambda f: f(FRAMES, max_value=2**70),
     "1 to 65535, not 1180591620717411303424"),
    ("unknown kernels", lambda f: f(FRAMES, kernels="fast"), 'not "fast"'),
    ("an unknown refinement", lambda f: f(FRAMES, refine="some"),
     'refine takes True, False, "off", "full" or "auto", not "some"'),
    ("no frames", lambda f: f([]), "no frames"),
    ("an empty array", lambda f: f(FRAMES[:0]), "no frames"),
]


@pytest.mark.parametrize("name, call, what", DEMOSAIC_REFUSALS, ids=[c[0] for c in DEMOSAIC_REFUSALS])
@pytest.mark.parametrize("entry", ["demosaic", "stream"])
def test_refusals(name, call, what, entry):
    if entry == "stream" and name in ("no frames", "an empty array"):
        assert list(corvane.stream([])) == []  # nothing in, nothing out
        return

    def run(frames, **options):
        if entry == "demosaic":
            return corvane.demosaic(frames, **options)
        return list(corvane.stream(frames, **options))

    with pytest.raises(ValueError) as refused:
        call(run)
    assert_helpful(str(refused.value), what)


def test_a_refusal_says_the_helpful_part_alone():
    with pytest.raises(ValueError) as refused:
        corvane.demosaic(FRAMES.astype(np.float64))
    assert str(refused.value) == "frames of dtype float64 are refused (never cast): corvane takes uint8 or uint16 samples"
    with pytest.raises(ValueError) as refused:
        corvane.Session(8, 8, layout="GRGB")
    assert str(refused.value) == 'layout takes GRBG, RGGB, BGGR or GBRG, in any case, not "GRGB"'


def test_kernels_the_processor_lacks_are_refused():
    kernels = unavailable_kernels()
    with pytest.raises(ValueError, match=corvane.strerror(corvane.E_KERNELS)):
        corvane.demosaic(FRAMES, kernels=kernels)


@pytest.mark.parametrize("entry", [corvane.demosaic, corvane.stream])
def test_the_options_and_a_single_frame_are_refused_before_the_first_frame_is_read(entry):
    # stream() is a generator but checks what it can at once.
    with pytest.raises(ValueError, match="single 2-D frame"):
        entry(FRAMES[0])
    with pytest.raises(ValueError, match="layout"):
        entry(iter(FRAMES), layout="XYZW")


@pytest.mark.parametrize("frames", [None, 3, "frames", [[0] * 10] * 8])
def test_what_is_not_an_array_is_a_type_error(frames):
    with pytest.raises(TypeError):
        corvane.demosaic(frames if frames != [[0] * 10] * 8 else [frames])


@pytest.mark.parametrize("position", [0, 1])
@pytest.mark.parametrize("entry", ["demosaic", "stream"])
def test_a_frame_that_is_not_an_array_is_a_type_error(entry, position):
    # A None first frame is a frame like any other, not the end of the input.
    frames = [FRAMES[0]] * 5
    frames[position] = None
    with pytest.raises(TypeError, match="frame %d must be a numpy array, not NoneType" % position):
        if entry == "demosaic":
            corvane.demosaic(frames)
        else:
            list(corvane.stream(frames))


SESSION_REFUSALS = [
    ("width 2", lambda: corvane.Session(2, 5), "2 x 5 is below 3 x 3"),
    ("height 0", lambda: corvane.Session(5, 0), "5 x 0 is below 3 x 3"),
    ("too large", lambda: corvane.Session(70000, 70000), "too large"),
    ("width beyond int", lambda: corvane.Session(2**31, 5), "2147483648 x 5 is too large"),
    ("height beyond int", lambda: corvane.Session(5, 2**40), "5 x 1099511627776 is too large"),
    ("layout", lambda: corvane.Session(8, 8, layout="rgb"), 'not "rgb"'),
    ("max_value", lambda: corvane.Session(8, 8, max_value=-1), "not -1"),
    ("width 2**70", lambda: corvane.Session(2**70, 3), "1180591620717411303424 x 3 is too large"),
    ("height -2**70", lambda: corvane.Session(3, -2**70), "3 x -1180591620717411303424 is below 3 x 3"),
    ("threads 2**70", lambda: corvane.Session(8, 8, threads=2**70), "not 1180591620717411303424"),
    ("max_value 2**70", lambda: corvane.Session(8, 8, max_value=2**70), "not 1180591620717411303424"),
]


@pytest.mark.parametrize("name, call, what", SESSION_REFUSALS, ids=[c[0] for c in SESSION_REFUSALS])
def test_session_refusals(name, call, what):
    with pytest.raises(ValueError) as refused:
        call()
    assert_helpful(str(refused.value), what)


@pytest.mark.parametrize("call", [lambda: corvane.Session(8.0, 8), lambda: corvane.Session(8, "8"),
                                  lambda: corvane.Session(8, 8, threads=2.0),
                                  lambda: corvane.Session(8, 8, max_value=None),
                                  lambda: corvane.demosaic(FRAMES, threads=1.5)],
                         ids=["float width", "text height", "float threads", "None max_value",
                              "float threads to demosaic"])
def test_numbers_that_are_not_integers_are_a_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_numpy_integers_are_taken_as_numbers():
    with corvane.Session(np.int32(10), np.uint16(8), threads=np.int64(2), max_value=np.int64(4095)) as s:
        assert (s.width, s.height, s.threads, s.max_value) == (10, 8, 2, 4095)
    assert corvane.demosaic(FRAMES, threads=np.int8(2)).shape == (5, 8, 10, 3)


PUSH_PULL_REFUSALS = [
    ("a 3-D frame", lambda s: s.push(FRAMES[:3]), "2-D array"),
    ("a transposed frame", lambda s: s.push(FRAMES[0].T), "shape (10, 8); this session takes (8, 10)"),
    ("a float frame", lambda s: s.push(FRAMES[0].astype(np.float32)), "dtype float32 are refused"),
    ("an int8 frame", lambda s: s.push(FRAMES[0].astype(np.int8)), "dtype int8 are refused"),
    ("out of another shape", lambda s: s.pull(out=np.zeros((8, 10), dtype=np.uint8)),
     "out of shape (8, 10); this session gives (8, 10, 3)"),
    ("float out", lambda s: s.pull(out=np.zeros((8, 10, 3))), "dtype float64 are refused"),
    ("read-only out", lambda s: s.pull(out=np.broadcast_to(np.uint8(0), (8, 10, 3))), "read-only"),
    ("float dtype", lambda s: s.pull(dtype=np.float32), "dtype float32 are refused"),
    ("dtype against out", lambda s: s.pull(out=np.zeros((8, 10, 3), np.uint8), dtype=np.uint16),
     "dtype=uint16 but out is uint8"),
    ("signed dtype against out", lambda s: s.pull(out=np.zeros((8, 10, 3), np.uint8), dtype=np.int8),
     "dtype=int8 but out is uint8"),
]


@pytest.mark.parametrize("name, call, what", PUSH_PULL_REFUSALS, ids=[c[0] for c in PUSH_PULL_REFUSALS])
def test_push_and_pull_refusals(name, call, what):
    with corvane.Session(10, 8) as session:
        with pytest.raises(ValueError) as refused:
            call(session)
        assert_helpful(str(refused.value), what)
        # The refused call changed nothing: the session goes on.
        for frame in FRAMES:
            session.push(frame)
        assert session.pull() is not None


def test_uint8_outputs_of_a_deeper_session_are_refused():
    with corvane.Session(10, 8, max_value=4095) as session:
        for frame in WIDE:
            session.push(frame)
        with pytest.raises(ValueError, match="uint8 outputs cannot hold samples up to max_value 4095"):
            session.pull(dtype=np.uint8)
        assert session.pull().dtype == np.uint16


def test_a_refused_sample_changes_nothing():
    frames = above_max()
    with corvane.Session(10, 8, max_value=4095) as session:
        session.push(frames[0])
        with pytest.raises(ValueError, match="sample above max_value 4095"):
            session.push(frames[3])
        for frame in frames[1:3]:
            session.push(frame)
        session.finish()
        count = 0
        while session.pull() is not None:
            count += 1
    assert count == 3


PSNR_REFUSALS = [
    ("other shapes", lambda: corvane.psnr(np.zeros((8, 10, 3), np.uint8), np.zeros((8, 11, 3), np.uint8)),
     "but truth of shape (8, 11, 3)"),
    ("other dtypes", lambda: corvane.psnr(np.zeros((8, 10, 3), np.uint8), np.zeros((8, 10, 3), np.uint16)),
     "output is uint8 but truth is uint16"),
    ("not RGB", lambda: corvane.psnr(np.zeros((8, 10), np.uint8), np.zeros((8, 10), np.uint8)),
     "(H, W, 3) or (N, H, W, 3)"),
    ("float", lambda: corvane.psnr(np.zeros((8, 10, 3)), np.zeros((8, 10, 3))), "dtype float64 are refused"),
    ("uint16 without max_value", lambda: corvane.psnr(np.zeros((8, 10, 3), np.uint16),
                                                      np.zeros((8, 10, 3), np.uint16)), "need max_value="),
    ("empty", lambda: corvane.psnr(np.zeros((0, 10, 3), np.uint8), np.zeros((0, 10, 3), np.uint8)),
     "10 x 0 frames"),
    ("max_value beyond int", lambda: corvane.psnr(np.zeros((8, 10, 3), np.uint16),
                                                  np.zeros((8, 10, 3), np.uint16), max_value=2**40),
     "1 to 65535 for uint16 frames, not 1099511627776"),
    # Rows of 2^32 + 11 samples that take no memory: refused before any copy,
    # never read as 11.
    ("wider than int", lambda: corvane.psnr(*[np.broadcast_to(np.zeros((1, 1, 3), np.uint8),
                                                              (12, 2**32 + 11, 3))] * 2),
     "4294967307 x 12 frames: too large"),
]


@pytest.mark.parametrize("name, call, what", PSNR_REFUSALS, ids=[c[0] for c in PSNR_REFUSALS])
def test_psnr_refusals(name, call, what):
    with pytest.raises(ValueError) as refused:
        call()
    assert_helpful(str(refused.value), what)
