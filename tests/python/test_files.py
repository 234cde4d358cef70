"""read(), read_sequence() and write() through the command line's readers and
writers: the same samples, the same frames and the same words."""
import struct
import subprocess

import numpy as np
import pytest
from PIL import Image

import corvane
from conftest import BINARY, make_sequence, read_pnm, run_cli, write_pnm

TIFF = pytest.mark.skipif(not corvane.tiff_support_built(), reason="built without libtiff")
RAW = pytest.mark.skipif(not corvane.raw_support_built(), reason="built without LibRaw")


def ramp(shape, top, step=37):
    count = int(np.prod(shape))
    return ((np.arange(count) * step + np.arange(count) // 7) % (top + 1)).reshape(shape)


def write_dng(path, samples, layout="RGGB", black=64, white=4095):
    """A minimal little-endian DNG: one strip of 16-bit CFA samples, its layout,
    black and white levels."""
    height, width = samples.shape
    data = samples.astype("<u2").tobytes()
    cfa = bytes("RGB".index(c) for c in layout)
    entries = [  # tag, type, values (3 SHORT, 4 LONG, 1 BYTE, 2 ASCII)
        (254, 4, [0]), (256, 4, [width]), (257, 4, [height]), (258, 3, [16]), (259, 3, [1]),
        (262, 3, [32803]), (271, 2, b"Corvane\0"), (272, 2, b"Test Sensor\0"), (273, 4, [None]), (277, 3, [1]),
        (278, 4, [height]), (279, 4, [len(data)]), (284, 3, [1]), (33421, 3, [2, 2]),
        (33422, 1, cfa), (50706, 1, bytes([1, 4, 0, 0])), (50707, 1, bytes([1, 4, 0, 0])), (50708, 2, b"Corvane Test\0"),
        (50714, 4, [black]), (50717, 4, [white]),
    ]
    size = {1: 1, 2: 1, 3: 2, 4: 4}
    ifd_at = 8
    extra_at = ifd_at + 2 + 12 * len(entries) + 4
    extra = b""
    fields = []
    for tag, kind, values in entries:
        raw = (bytes(values) if kind in (1, 2) else
               b"".join(struct.pack("<H" if kind == 3 else "<I", v or 0) for v in values))
        fields.append([tag, kind, len(values), raw])
    data_at = extra_at + sum(len(r) if len(r) > 4 else 0 for *_, r in fields)
    out = b""
    for field in fields:
        tag, kind, count, raw = field
        if tag == 273:
            raw = struct.pack("<I", data_at)
        if len(raw) > 4:
            value = struct.pack("<I", extra_at + len(extra))
            extra += raw
        else:
            value = raw.ljust(4, b"\0")
        out += struct.pack("<HHI", tag, kind, count) + value
    blob = b"II*\0" + struct.pack("<I", ifd_at) + struct.pack("<H", len(entries)) + out
    blob += b"\0\0\0\0" + extra
    assert len(blob) == data_at
    path.write_bytes(blob + data)


def refusal_of_command_line(folder, pattern, frames=4):
    """What the command line says about a sequence of CFA frames it refuses."""
    result = subprocess.run([BINARY, pattern, "1", str(frames), "out_%03d.ppm"], cwd=folder,
                            capture_output=True, text=True)
    assert result.returncode != 0
    return result.stdout


@pytest.mark.parametrize("name", ["f.ppm", "f.PNG", "f.png", "f.tif", "f.TIFF"])
@pytest.mark.parametrize("dtype, max_value", [(np.uint8, 255), (np.uint8, 127), (np.uint16, 1023),
                                              (np.uint16, 4095), (np.uint16, 15000),
                                              (np.uint16, 65535)])
def test_written_frames_read_back_exactly(tmp_path, name, dtype, max_value):
    if "tif" in name.lower() and not corvane.tiff_support_built():
        pytest.skip("built without libtiff")
    rgb = ramp((7, 9, 3), max_value, 601).astype(dtype)
    corvane.write(tmp_path / name, rgb[:, ::-1], max_value)  # any strides
    samples, info = corvane.read(tmp_path / name)
    assert info.format == {"ppm": "ppm", "png": "png", "tif": "tiff", "tiff": "tiff"}[name.lower()[2:]]
    assert info.channels == 3 and (info.width, info.height) == (9, 7)
    assert info.layout is None and info.black is None and info.white is None
    want = rgb[:, ::-1].astype(np.int64)
    if name.lower().endswith(".png") and max_value not in (255, 65535) and (
            max_value < 255 or (max_value + 1) & max_value):
        # PNG notes only 16-bit maxvals of 2^b - 1 (sBIT): the others read back at full range.
        full = 255 if max_value < 255 else 65535
        max_value, want = full, (want * full + max_value // 2) // max_value
    assert info.max_value == max_value
    assert samples.dtype == (np.uint8 if max_value <= 255 else np.uint16)
    assert np.array_equal(samples, want)
    if name.endswith(".ppm"):
        assert read_pnm(tmp_path / name)[1] == max_value


@TIFF
def test_tiff_says_what_it_holds_and_takes_each_compression(tmp_path):
    rgb = ramp((40, 30, 3), 4095).astype(np.uint16)
    sizes = {}
    for compression in ("none", "deflate", "lzw"):
        corvane.write(tmp_path / ("f_%s.tif" % compression), rgb, 4095, srgb=True,
                      compression=compression)
        assert np.array_equal(corvane.read(tmp_path / ("f_%s.tif" % compression))[0], rgb)
        sizes[compression] = (tmp_path / ("f_%s.tif" % compression)).stat().st_size
    assert sizes["deflate"] < sizes["none"] and sizes["lzw"] < sizes["none"]
    with Image.open(tmp_path / "f_deflate.tif") as image:
        assert image.tag_v2[270] == "sRGB; samples of maxval 4095 scaled to 16 bits"
    corvane.write(tmp_path / "linear.tif", rgb.astype(np.uint8), compression="none")
    with Image.open(tmp_path / "linear.tif") as image:
        assert image.tag_v2[270] == "linear camera RGB"
        assert image.mode == "RGB"
        assert np.array_equal(np.asarray(image), rgb.astype(np.uint8))


@TIFF
@pytest.mark.parametrize("mode, compression", [("L", None), ("L", "tiff_lzw"),
                                               ("L", "tiff_adobe_deflate"), ("L", "packbits"),
                                               ("I;16", None), ("I;16B", None),
                                               ("RGB", "tiff_lzw")])
def test_tiffs_of_other_writers_read_as_their_pnm(tmp_path, mode, compression):
    top = 65535 if mode.startswith("I;16") else 255
    shape = (13, 17, 3) if mode == "RGB" else (13, 17)
    samples = ramp(shape, top, 4099 if top > 255 else 37)
    if mode.startswith("I;16"):
        image = Image.frombytes(mode, (17, 13), samples.astype(">u2" if mode.endswith("B") else "<u2")
                                .tobytes())
    else:
        image = Image.fromarray(samples.astype(np.uint8), mode)
    image.save(tmp_path / "f.tif", compression=compression)
    write_pnm(tmp_path / "f.pnm", samples, top)
    got, info = corvane.read(tmp_path / "f.tif")
    want, pnm_info = corvane.read(tmp_path / "f.pnm")
    assert info.format == "tiff" and pnm_info.format == ("ppm" if mode == "RGB" else "pgm")
    assert got.dtype == want.dtype and np.array_equal(got, want)
    assert info.max_value == pnm_info.max_value == top


def test_read_sequence_gives_the_command_lines_frames(tmp_path):
    cfa, truth = make_sequence(tmp_path / "seq", 24, 18, 6)
    frames, info = corvane.read_sequence(str(tmp_path / "seq" / "cfa_%03d.pgm"), 1, 6)
    assert frames.dtype == np.uint8 and np.array_equal(frames, cfa)
    assert info == corvane.FrameInfo("pgm", 24, 18, 1, 255, None, None, None)
    expected, _ = run_cli(tmp_path / "cli", cfa)
    assert np.array_equal(corvane.demosaic(frames, max_value=info.max_value), expected)
    truths, truth_info = corvane.read_sequence(tmp_path / "seq" / "true_%03d.ppm", 2, 3)
    assert truths.shape == (2, 18, 24, 3) and np.array_equal(truths, truth[1:3])


@RAW
def test_a_raw_burst_goes_from_files_to_demosaic_in_two_lines(tmp_path):
    # LibRaw takes no sensor of fewer than 22 rows.
    bursts = [ramp((24, 26), 4000, 97 + 13 * n).astype(np.uint16) + 64 for n in range(5)]
    for n, burst in enumerate(bursts, 1):
        write_dng(tmp_path / ("b_%02d.dng" % n), np.minimum(burst, 4095), "RGGB", 64, 4095)

    frames, info = corvane.read_sequence(tmp_path / "b_%02d.dng", 1, 5)
    rgb = corvane.demosaic(frames, layout=info.layout, max_value=info.max_value)

    assert info.format == "raw" and info.layout == "RGGB"
    assert info.black == (64, 64, 64, 64) and info.white == 4095 and info.max_value == 4095 - 64
    assert frames.dtype == np.uint16
    assert np.array_equal(frames[0], np.clip(np.minimum(bursts[0], 4095).astype(int) - 64, 0, 4031))
    subprocess.run([BINARY, "b_%02d.dng", "1", "5", "o_%02d.ppm"], cwd=tmp_path, check=True,
                   capture_output=True)
    for n in range(5):
        out, maxval = read_pnm(tmp_path / ("o_%02d.ppm" % (n + 1)))
        assert maxval == info.max_value and np.array_equal(rgb[n], out)


def bad_files():
    """Second frames the command line refuses after a good 8 x 6 PGM, by case
    (None: no file), and the good frame."""
    good = b"P5\n8 6\n255\n" + bytes(range(48))
    return {
        "header": b"P5\n8 six\n255\n",
        "maxval": b"P5\n8 6\n1023\n" + bytes(96),
        "size": b"P5\n9 6\n255\n" + bytes(54),
        "channels": b"P6\n8 6\n255\n" + bytes(144),
        "cut": good[:30],
        "png": b"\x89PNG\r\n\x1a\n" + b"\0" * 20,
        "missing": None,
    }, good


@pytest.mark.parametrize("case", ["header", "maxval", "size", "channels", "cut", "png", "missing"])
def test_refusals_raise_the_command_lines_words(tmp_path, case):
    files, good = bad_files()
    for n in (1, 3, 4):
        (tmp_path / ("c_%d.pgm" % n)).write_bytes(good)
    if files[case] is not None:
        (tmp_path / "c_2.pgm").write_bytes(files[case])
    with pytest.raises(ValueError) as refused:
        corvane.read_sequence(tmp_path / "c_%d.pgm", 1, 4)
    # The command line reads the same files; its words name them as given.
    words = str(refused.value).replace(str(tmp_path) + "/", "")
    printed = subprocess.run([BINARY, "c_%d.pgm", "1", "4", "o_%d.ppm"], cwd=tmp_path,
                             capture_output=True, text=True).stdout
    assert words in printed, (words, printed)


@pytest.mark.parametrize("content, words", [
    (b"P5\n4 4\n15\n" + bytes([16]) * 16, "File {} holds a sample above its maxval 15."),
    (b"P5\n4 4\n0\n", "Format error."),
    (b"P5\n10000 10000\n255\n" + bytes(10),
     "File {} declares 10000 x 10000 samples but holds only 29 bytes: it is not a whole frame."),
    (b"P5\n20000 20000\n255\n" + bytes(10),
     "File {} declares 20000 x 20000 samples, more than the limit of 268435456 per frame; "
     "--max-samples N raises it."),
    (b"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + bytes(16), None),
])
def test_first_frame_refusals(tmp_path, content, words):
    path = tmp_path / "f.pgm"
    path.write_bytes(content)
    with pytest.raises(ValueError) as refused:
        corvane.read(path)
    if words is not None:
        assert str(refused.value) == words.format(path)
    printed = subprocess.run([BINARY, "f.pgm", "1", "4", "o_%d.ppm"], cwd=tmp_path,
                             capture_output=True, text=True).stdout
    assert str(refused.value).replace(str(tmp_path) + "/", "") in printed


@TIFF
def test_tiff_refusals_name_the_kind(tmp_path):
    Image.new("P", (8, 6)).save(tmp_path / "palette.tif")
    Image.new("F", (8, 6)).save(tmp_path / "float.tif")
    Image.new("RGBA", (8, 6)).save(tmp_path / "alpha.tif")
    tail = "; corvane reads grayscale and RGB TIFF of 8 or 16 bits, uncompressed or LZW, Deflate or PackBits."
    for name, kind in [("palette", "holds a palette colour image"),
                       ("float", "holds 32-bit floating-point samples"),
                       ("alpha", "holds an RGB image of 4 samples a pixel (with alpha or extra samples)")]:
        path = tmp_path / (name + ".tif")
        with pytest.raises(ValueError, match="^TIFF file ") as refused:
            corvane.read(path)
        assert str(refused.value) == "TIFF file %s %s%s" % (path, kind, tail)
    # A cut one: its directory (written last) is gone.
    corvane.write(tmp_path / "whole.tif", np.zeros((64, 64, 3), np.uint8), compression="none")
    data = (tmp_path / "whole.tif").read_bytes()
    (tmp_path / "cut.tif").write_bytes(data[:-60])
    with pytest.raises(ValueError, match="^TIFF file .*cut.tif is damaged: "):
        corvane.read(tmp_path / "cut.tif")


def test_pattern_and_write_refusals(tmp_path):
    for pattern, why in [("f_%s.pgm", "only %d or %i with flags, width and precision is allowed"),
                         ("f_%d_%d.pgm", "it holds more than one conversion")]:
        with pytest.raises(ValueError) as refused:
            corvane.read_sequence(pattern, 1, 4)
        assert str(refused.value) == "File-name pattern %s cannot be used: %s." % (pattern, why)
    with pytest.raises(ValueError, match="comes before"):
        corvane.read_sequence("f_%d.pgm", 4, 1)
    rgb = np.zeros((4, 4, 3), np.uint16)
    with pytest.raises(ValueError, match="uint16 frames need max_value"):
        corvane.write(tmp_path / "f.ppm", rgb)
    with pytest.raises(ValueError, match=r"shape \(H, W, 3\)"):
        corvane.write(tmp_path / "f.ppm", rgb[..., 0], 4095)
    with pytest.raises(ValueError, match="never cast"):
        corvane.write(tmp_path / "f.ppm", rgb.astype(np.float32), 4095)
    with pytest.raises(ValueError, match="compression takes"):
        corvane.write(tmp_path / "f.tif", rgb, 4095, compression="jpeg")
    with pytest.raises(ValueError) as refused:
        corvane.write(tmp_path / "no" / "f.png", rgb, 4095)
    assert str(refused.value) == "Cannot create file: %s." % (tmp_path / "no" / "f.png")
    with pytest.raises(TypeError):
        corvane.write(tmp_path / "f.ppm", [[1, 2, 3]])
