"""Shared helpers of the module's tests: the built tools (named by CTest in the
environment), PNM files read and written with numpy, and runs of the command
line whose frames the module must give byte for byte."""
import os
import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

BINARY = os.environ.get("CORVANE_BINARY")
MAKE_SEQUENCE = os.environ.get("CORVANE_MAKE_SEQUENCE")
FIXTURES = Path(os.environ.get("CORVANE_FIXTURES", Path(__file__).resolve().parents[1] / "fixtures"))


def _tool(path, what):
    if not path or not os.access(path, os.X_OK):
        pytest.fail("%s is not set to the built program (CTest sets it)" % what)
    return path


def read_pnm(path):
    """A binary PGM or PPM: (H, W) or (H, W, 3), uint8 at maxval 255 or below,
    uint16 above (samples stored most significant byte first)."""
    data = Path(path).read_bytes()
    tokens = []
    position = 0
    while len(tokens) < 4:
        match = re.compile(rb"\s*(#[^\n]*\n\s*)*(\S+)").match(data, position)
        tokens.append(match.group(2))
        position = match.end()
    position += 1  # the one whitespace byte after the maxval
    magic, width, height, maxval = tokens[0], int(tokens[1]), int(tokens[2]), int(tokens[3])
    channels = {b"P5": 1, b"P6": 3}[magic]
    dtype = np.dtype(np.uint8) if maxval < 256 else np.dtype(">u2")
    count = width * height * channels
    samples = np.frombuffer(data, dtype=dtype, count=count, offset=position)
    shape = (height, width) if channels == 1 else (height, width, 3)
    return samples.astype(dtype.newbyteorder("=")).reshape(shape), maxval


def write_pnm(path, samples, maxval=255):
    """Writes an (H, W) array as a PGM or an (H, W, 3) one as a PPM."""
    samples = np.asarray(samples)
    magic = b"P5" if samples.ndim == 2 else b"P6"
    dtype = np.dtype(np.uint8) if maxval < 256 else np.dtype(">u2")
    header = b"%s\n%d %d\n%d\n" % (magic, samples.shape[1], samples.shape[0], maxval)
    Path(path).write_bytes(header + samples.astype(dtype).tobytes())


def make_sequence(folder, width, height, frames, seed=1):
    """make_sequence's synthetic scene: (cfa (N, H, W), truth (N, H, W, 3)), uint8."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([_tool(MAKE_SEQUENCE, "CORVANE_MAKE_SEQUENCE"), str(folder), str(width),
                    str(height), str(frames), str(seed)], check=True)
    cfa = np.stack([read_pnm(folder / ("cfa_%03d.pgm" % n))[0] for n in range(1, frames + 1)])
    truth = np.stack([read_pnm(folder / ("true_%03d.ppm" % n))[0] for n in range(1, frames + 1)])
    return cfa, truth


def write_frames(folder, prefix, frames, maxval=255):
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for n, frame in enumerate(frames, 1):
        write_pnm(folder / ("%s_%03d.%s" % (prefix, n, "pgm" if frame.ndim == 2 else "ppm")),
                  frame, maxval)


_PSNR_LINE = re.compile(r"The (\d+) th frame: PSNR_R = (\S+), PSNR_G = (\S+), PSNR_B = (\S+?)\.?$",
                        re.M)


def report_psnr(stdout):
    """{frame number: (R, G, B) as printed} from the command line's report."""
    return {int(m.group(1)): m.group(2, 3, 4) for m in _PSNR_LINE.finditer(stdout)}


def run_cli(folder, cfa, options=(), truth=None, maxval=255):
    """Runs the built command line on the frames (N, H, W) written as PGMs (and
    true frames as PPMs); returns (outputs (N, H, W, 3), stdout)."""
    folder = Path(folder)
    write_frames(folder / "in", "cfa", cfa, maxval)
    args = [_tool(BINARY, "CORVANE_BINARY"), *options, "in/cfa_%03d.pgm", "1", str(len(cfa)),
            "out/o_%03d.ppm"]
    if truth is not None:
        write_frames(folder / "in", "true", truth, maxval)
        args.append("in/true_%03d.ppm")
    (folder / "out").mkdir(exist_ok=True)
    result = subprocess.run(args, cwd=folder, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    outputs = [read_pnm(folder / "out" / ("o_%03d.ppm" % n)) for n in range(1, len(cfa) + 1)]
    assert all(m == maxval for _, m in outputs)
    return np.stack([o for o, _ in outputs]), result.stdout


def psnr_text(value):
    return "nan" if value != value else "%.3f" % value


def printed_equal(values, printed):
    """Whether PSNR values are what the report printed (NaN as -nan or nan)."""
    return all((p.lstrip("-") == "nan") if v != v else psnr_text(v) == p
               for v, p in zip(values, printed))
