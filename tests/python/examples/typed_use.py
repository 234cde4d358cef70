"""A typed use of corvane: files to frames and back.  The tests check it with
mypy --strict against the package's stubs, then run it.

    python3 typed_use.py FOLDER
"""
import sys
from pathlib import Path
from typing import List

import numpy as np
import numpy.typing as npt

import corvane


def develop(folder: Path) -> List[float]:
    rng = np.random.default_rng(1)
    cfa: npt.NDArray[np.uint16] = rng.integers(0, 4096, size=(5, 24, 32), dtype=np.uint16)
    rgb = corvane.demosaic(cfa, layout="RGGB", threads=2, max_value=4095)
    kind = "tif" if corvane.tiff_support_built() else "png"
    for n, frame in enumerate(rgb, 1):
        corvane.write(folder / ("out_%03d.%s" % (n, kind)), frame, 4095, compression="lzw")
    frames, info = corvane.read_sequence(str(folder / ("out_%03d." + kind)), 1, len(rgb))
    assert info.format in ("tiff", "png") and info.max_value == 4095 and info.layout is None
    assert np.array_equal(frames, rgb)

    with corvane.Session(info.width, info.height, layout="RGGB", max_value=4095) as session:
        for frame in cfa:
            session.push(frame)
        session.finish()
        out = session.pull()
        assert out is not None and np.array_equal(out, rgb[0])

    streamed = [frame for frame in corvane.stream(iter(cfa), layout="RGGB", max_value=4095)]
    assert len(streamed) == len(cfa)
    one, _ = corvane.read(folder / ("out_001." + kind))
    red, green, blue = corvane.psnr(one, rgb[0], max_value=4095)
    return [float(red), float(green), float(blue)]


if __name__ == "__main__":
    print(develop(Path(sys.argv[1])))
