"""demosaic(), stream() and psnr() give the command line's bytes and numbers."""
from pathlib import Path

import numpy as np
import pytest

import corvane
from conftest import FIXTURES, make_sequence, printed_equal, read_pnm, report_psnr, run_cli

RUNS = sorted(p.name for p in (FIXTURES / "runs").iterdir() if (p / "expected").is_dir())


def load_run(name):
    """A saved run's CFA frames, expected outputs, true frames and report."""
    folder = FIXTURES / "runs" / name
    args = (folder / "args").read_text().split("\n")
    first, last = int(args[1]), int(args[2])
    numbers = range(first, last + 1)

    def frames(pattern):
        return np.stack([read_pnm(folder / (pattern % n))[0] for n in numbers])

    expected = np.stack([read_pnm(folder / "expected" / Path(args[3] % n).name)[0]
                         for n in numbers])
    truth = frames(args[4]) if len(args) > 4 and args[4].endswith("ppm") else None
    return frames(args[0]), expected, truth, (folder / "stdout").read_text()


@pytest.mark.parametrize("name", RUNS)
def test_saved_runs_give_their_expected_frames_and_report(name):
    cfa, expected, truth, stdout = load_run(name)
    out = corvane.demosaic(cfa)
    assert out.dtype == np.uint8 and out.shape == expected.shape
    assert np.array_equal(out, expected)
    # The same frames from a list, from the generator and with threads.
    assert np.array_equal(corvane.demosaic(list(cfa), threads=3), expected)
    assert np.array_equal(np.stack(list(corvane.stream(iter(cfa)))), expected)
    if truth is not None:
        printed = report_psnr(stdout)
        assert len(printed) == len(cfa)
        for n, (frame, true_frame) in enumerate(zip(out, truth), 1):
            assert printed_equal(corvane.psnr(frame, true_frame), printed[n]), n
        values = corvane.psnr(out, truth)
        assert values.shape == (len(cfa), 3)
        assert all(printed_equal(values[n - 1], printed[n]) for n in printed)


@pytest.fixture(scope="module")
def sequence(tmp_path_factory):
    return make_sequence(tmp_path_factory.mktemp("seq"), 40, 30, 8)


@pytest.mark.parametrize("layout, options", [
    ("GRBG", []),
    ("rggb", ["--layout", "rggb"]),
    ("Bggr", ["--layout", "BGGR"]),
    ("gbrg", ["--layout", "gbrg", "-j", "4"]),
])
@pytest.mark.parametrize("refine", [True, False])
def test_layouts_and_refine_match_the_command_line(tmp_path, sequence, layout, options, refine):
    cfa, truth = sequence
    if not refine:
        options = options + ["--no-refine"]
    expected, stdout = run_cli(tmp_path, cfa, options, truth)
    threads = 4 if "-j" in options else 1
    out = corvane.demosaic(cfa, layout=layout, refine=refine, threads=threads)
    assert np.array_equal(out, expected)
    printed = report_psnr(stdout)
    assert all(printed_equal(corvane.psnr(out[n - 1], truth[n - 1]), printed[n]) for n in printed)


def test_refine_modes_by_name(sequence):
    cfa = sequence[0]
    assert np.array_equal(corvane.demosaic(cfa, refine="off"), corvane.demosaic(cfa, refine=False))
    assert np.array_equal(corvane.demosaic(cfa, refine="full"), corvane.demosaic(cfa))
    automatic = corvane.demosaic(cfa, refine="auto")
    assert not np.array_equal(automatic, corvane.demosaic(cfa))
    assert not np.array_equal(automatic, corvane.demosaic(cfa, refine=False))
    # Its bytes on every thread count, in the generator, and at 16 bits
    # those of the 8-bit frames widened.
    assert np.array_equal(corvane.demosaic(cfa, refine="auto", threads=3), automatic)
    assert np.array_equal(np.stack(list(corvane.stream(iter(cfa), refine="auto"))), automatic)
    wide = corvane.demosaic(cfa.astype(np.uint16), refine="auto", max_value=255)
    assert np.array_equal(wide, automatic)
    with corvane.Session(cfa.shape[2], cfa.shape[1], refine="auto") as session:
        assert session.refine == "auto"


def test_refinement_changes_the_frames(sequence):
    # Guards the comparison above: refine=False must not be what refine=True gives.
    cfa, _ = sequence
    assert not np.array_equal(corvane.demosaic(cfa), corvane.demosaic(cfa, refine=False))


@pytest.mark.parametrize("kernels", ["plain", "portable", "AVX2"])
def test_every_kernel_path_gives_the_same_frames(sequence, kernels):
    if not corvane.kernels_available(kernels):
        pytest.skip("%s kernels are not available on this processor" % kernels)
    cfa, _ = sequence
    assert np.array_equal(corvane.demosaic(cfa[:6], kernels=kernels), corvane.demosaic(cfa[:6]))


def twelve_bit(frames, seed):
    """8-bit frames spread to 12 bits, with low bits that the 8-bit frames lack."""
    noise = np.random.default_rng(seed).integers(0, 16, frames.shape)
    return (frames.astype(np.uint16) * 16 + noise).astype(np.uint16)


@pytest.mark.parametrize("refine", [True, False])
def test_uint16_at_4095_matches_the_16_bit_command_line(tmp_path, sequence, refine):
    cfa8, truth8 = sequence
    cfa, truth = twelve_bit(cfa8, 1), twelve_bit(truth8, 2)
    expected, stdout = run_cli(tmp_path, cfa, [] if refine else ["--no-refine"], truth,
                               maxval=4095)
    out = corvane.demosaic(cfa, max_value=4095, refine=refine)
    assert out.dtype == np.uint16 and out.max() <= 4095
    assert np.array_equal(out, expected)
    printed = report_psnr(stdout)
    assert len(printed) == len(cfa)
    for n in printed:
        assert printed_equal(corvane.psnr(out[n - 1], truth[n - 1], max_value=4095), printed[n])
    assert np.array_equal(np.stack(list(corvane.stream(list(cfa), max_value=4095,
                                                       refine=refine))), expected)


def test_uint8_below_255_matches_the_command_line_at_that_maxval(tmp_path, sequence):
    cfa8, _ = sequence
    cfa = (cfa8 // 2).astype(np.uint8)  # 7-bit samples
    expected, _ = run_cli(tmp_path, cfa, [], None, maxval=127)
    out = corvane.demosaic(cfa, max_value=127)
    assert out.dtype == np.uint8
    assert np.array_equal(out, expected)


def test_uint16_at_255_gives_the_8_bit_bytes_widened(sequence):
    cfa, _ = sequence
    wide = corvane.demosaic(cfa.astype(np.uint16), max_value=255)
    assert wide.dtype == np.uint16
    assert np.array_equal(wide, corvane.demosaic(cfa))


@pytest.mark.parametrize("count", [1, 2, 3])
def test_fewer_than_four_frames_all_come_back(sequence, count):
    # The library gives them back after finish; unrefined, each is its spatial
    # estimate, the frame a longer run starts from.
    cfa, _ = sequence
    out = corvane.demosaic(cfa[:count])
    assert out.shape == (count, 30, 40, 3)
    spatial = corvane.demosaic(cfa, refine=False)[:count]
    assert np.array_equal(corvane.demosaic(cfa[:count], refine=False), spatial)
    assert np.array_equal(np.stack(list(corvane.stream(cfa[:count]))), out)
