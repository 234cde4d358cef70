"""--report FILE: the JSON Lines report read back with Python's json and held
against the printed report; file names that are no text; the files it may
not be; a run stopped while it writes.

  python3 -m pytest report_test.py   (CORVANE_BINARY, CORVANE_MAKE_SEQUENCE set)
"""
import json
import os
import re
import signal
import subprocess
import time

import pytest

BINARY = os.environ.get("CORVANE_BINARY", "")
MAKE_SEQUENCE = os.environ.get("CORVANE_MAKE_SEQUENCE", "")

PSNR = re.compile(r" The (\d+) th frame: PSNR_R = (\S+), PSNR_G = (\S+), PSNR_B = (\d+\.\d{3}|inf)")
MEANS = re.compile(r"The means: PSNR_R = (\S+), PSNR_G = (\S+), PSNR_B = (\S+)")
TIME = re.compile(r"Time used: (\S+) seconds\.")


def run(cwd, *args, **kw):
    return subprocess.run([BINARY, *args], cwd=cwd, capture_output=True, **kw)


@pytest.fixture
def sequence(tmp_path):
    assert os.access(BINARY, os.X_OK) and os.access(MAKE_SEQUENCE, os.X_OK), "CTest names the built tools"
    subprocess.run([MAKE_SEQUENCE, str(tmp_path), "36", "28", "6"], check=True, capture_output=True)
    return tmp_path


def read_report(path):
    """The report's objects; every line whole (ending in a line feed) and strict UTF-8."""
    data = open(path, "rb").read()
    assert data.endswith(b"\n") or data == b""
    return [json.loads(line.decode("utf-8")) for line in data.split(b"\n")[:-1]]


def masked(text):
    return TIME.sub("Time used: X seconds.", text)


def test_report_says_what_the_printed_report_says(sequence):
    args = ["-j", "2", "cfa_%03d.pgm", "1", "6", "out_%03d.ppm", "true_%03d.ppm"]
    plain = run(sequence, *args)
    with_report = run(sequence, "--report", "run.jsonl", *args)
    assert plain.returncode == with_report.returncode == 0
    printed = with_report.stdout.decode()
    assert masked(printed) == masked(plain.stdout.decode()), "the printed report is the same"
    objects = read_report(sequence / "run.jsonl")
    frames, summary = objects[:-1], objects[-1]
    lines = PSNR.findall(printed)
    assert [f["number"] for f in frames] == [int(n) for n, *_ in lines] == list(range(1, 7))
    seconds = 0.0
    for f, (number, red, green, blue) in zip(frames, lines):
        assert f["type"] == "frame"
        assert f["cfa"] == "cfa_%03d.pgm" % f["number"]
        assert f["output"] == "out_%03d.ppm" % f["number"]
        assert f["truth"] == "true_%03d.ppm" % f["number"]
        assert f["written"] is True
        assert ["%3.3f" % f["psnr"][k] for k in ("red", "green", "blue")] == [red, green, blue]
        assert f["seconds"] >= seconds
        seconds = f["seconds"]
    assert summary["type"] == "summary"
    assert summary["status"] == "ok" and summary["exit_status"] == 0
    assert summary["frames"] == summary["measured"] == 6
    assert ["%3.3f" % summary["means"][k] for k in ("red", "green", "blue")] == list(MEANS.search(printed).groups())
    # The means are those of the frames' full-precision values.
    for k in ("red", "green", "blue"):
        assert summary["means"][k] == pytest.approx(sum(f["psnr"][k] for f in frames) / 6, rel=1e-15)
    assert "%f" % summary["processor_seconds"] == TIME.search(printed).group(1)
    assert summary["seconds"] >= seconds
    assert (summary["cfa_pattern"], summary["first"], summary["last"]) == ("cfa_%03d.pgm", 1, 6)
    assert (summary["output_pattern"], summary["truth_pattern"]) == ("out_%03d.ppm", "true_%03d.ppm")
    assert summary["options"] == {"threads": 2, "kernels": "auto", "layout": "GRBG", "max_samples": 268435456,
                                  "max_value": None, "refine": "full", "develop": False, "depth_out": None}
    version = run(sequence, "--version").stdout.decode().split()[1]
    assert summary["version"] == version


def test_frames_on_standard_output_and_no_true_frames(sequence):
    r = run(sequence, "--report=run.jsonl", "--no-refine", "--layout", "rggb", "cfa_%03d.pgm", "2", "5", "-")
    assert r.returncode == 0
    assert r.stdout.startswith(b"P6")
    objects = read_report(sequence / "run.jsonl")
    assert [(o["number"], o["output"], o["psnr"], o["truth"]) for o in objects[:-1]] == [
        (n, "-", None, None) for n in range(2, 6)]
    assert objects[-1]["means"] is None and objects[-1]["measured"] == 0 and objects[-1]["frames"] == 4
    assert objects[-1]["options"]["refine"] == "off" and objects[-1]["options"]["layout"] == "RGGB"
    assert objects[-1]["truth_pattern"] is None


def test_a_run_that_cannot_start_ends_its_report_with_a_failed_summary(sequence):
    os.remove(sequence / "cfa_001.pgm")
    r = run(sequence, "--report", "run.jsonl", "cfa_%03d.pgm", "1", "6", "out_%03d.ppm")
    assert r.returncode == 1
    assert read_report(sequence / "run.jsonl") == [read_report(sequence / "run.jsonl")[-1]]
    summary = read_report(sequence / "run.jsonl")[-1]
    assert (summary["status"], summary["exit_status"], summary["frames"]) == ("failed", 1, 0)


def test_a_run_refused_for_its_output_names_replaces_an_earlier_report(sequence):
    assert run(sequence, "--report", "run.jsonl", "cfa_%03d.pgm", "1", "6", "out_%03d.ppm").returncode == 0
    # The output names are the CFA frames: refused before anything is read.
    r = run(sequence, "--report", "run.jsonl", "cfa_%03d.pgm", "1", "6", "cfa_%03d.pgm")
    assert r.returncode == 1
    objects = read_report(sequence / "run.jsonl")
    assert len(objects) == 1
    assert (objects[0]["status"], objects[0]["exit_status"]) == ("failed", 1)


def test_a_printed_report_that_is_lost_fails_the_summary_too(sequence):
    with open("/dev/full", "wb") as full:
        r = subprocess.run([BINARY, "--report", "run.jsonl", "cfa_%03d.pgm", "1", "6", "out_%03d.ppm"],
                           cwd=sequence, stdout=full, stderr=subprocess.PIPE)
    assert r.returncode == 1
    assert b"write error on standard output: No space left on device" in r.stderr
    summary = read_report(sequence / "run.jsonl")[-1]
    assert (summary["status"], summary["exit_status"]) == ("failed", 1)


def test_a_frame_that_cannot_be_written_is_said_so(sequence):
    os.mkdir(sequence / "out_003.ppm")  # a folder where the frame would go
    r = run(sequence, "--report", "run.jsonl", "cfa_%03d.pgm", "1", "6", "out_%03d.ppm")
    assert r.returncode == 1
    objects = read_report(sequence / "run.jsonl")
    assert [o["written"] for o in objects[:-1]] == [True, True, False, True, True, True]
    assert (objects[-1]["status"], objects[-1]["exit_status"]) == ("failed", 1)


def test_names_that_are_no_text_come_back_byte_for_byte(sequence):
    # A quote, a backslash, control characters, valid UTF-8 and bytes that
    # are not UTF-8: os.fsencode of the decoded string gives the name back.
    stem = b'o"\\\x01\t\n\x7f\xc3\xa9\xff\xc3(\xed\xa0\x80_'
    pattern = stem + b"%03d.ppm"
    r = subprocess.run([BINARY.encode(), b"--report", b"r\xfe.jsonl", b"cfa_%03d.pgm", b"1", b"4", pattern],
                       cwd=sequence, capture_output=True)
    assert r.returncode == 0, r.stdout
    raw = open(sequence / os.fsdecode(b"r\xfe.jsonl"), "rb").read()
    assert raw.isascii() or raw.decode("utf-8")  # strict UTF-8 throughout
    objects = read_report(sequence / os.fsdecode(b"r\xfe.jsonl"))
    for o in objects[:-1]:
        assert os.fsencode(o["output"]) == stem + b"%03d.ppm" % o["number"]
    assert os.fsencode(objects[-1]["output_pattern"]) == pattern
    assert "\\udcff" in raw.decode() and "\\u0001" in raw.decode() and "\u00e9" in raw.decode()


@pytest.mark.parametrize("kind", ["dash", "same file"])
def test_the_report_may_not_be_standard_output(sequence, kind):
    with open(sequence / "printed.txt", "wb") as out:
        name = "-" if kind == "dash" else "printed.txt"
        r = subprocess.run([BINARY, "--report", name, "cfa_%03d.pgm", "1", "6", "out_%03d.ppm"], cwd=sequence,
                           stdout=out, stderr=subprocess.PIPE)
    assert r.returncode == 1
    printed = open(sequence / "printed.txt").read()
    assert printed == ("Start processing CFA files: cfa_%03d.pgm.\n\nReport file " + name +
                       " is standard output, which carries the report or the frames: name another file.\n")
    assert not os.path.exists(sequence / "out_001.ppm")


@pytest.mark.parametrize("name,words", [
    ("cfa_002.pgm", "CFA frame 2"),
    ("./true_004.ppm", "true frame 4"),
    ("link.pgm", "CFA frame 5"),
    ("out_006.ppm", "output frame 6"),
])
def test_the_report_may_not_be_a_frame_of_the_run(sequence, name, words):
    os.symlink("cfa_005.pgm", sequence / "link.pgm")
    before = {p: open(sequence / p, "rb").read() for p in os.listdir(sequence) if not os.path.islink(sequence / p)}
    r = run(sequence, "--report", name, "cfa_%03d.pgm", "1", "6", "out_%03d.ppm", "true_%03d.ppm")
    assert r.returncode == 1
    assert r.stdout.decode().endswith("Report file %s is %s of this run; nothing was written.\n" % (name, words))
    after = {p: open(sequence / p, "rb").read() for p in os.listdir(sequence) if not os.path.islink(sequence / p)}
    assert after == before


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT])
def test_a_stopped_run_leaves_whole_lines(tmp_path, sig):
    subprocess.run([MAKE_SEQUENCE, str(tmp_path), "160", "120", "60"], check=True, capture_output=True)
    report = tmp_path / "run.jsonl"
    child = subprocess.Popen([BINARY, "--report", str(report), "cfa_%03d.pgm", "1", "60", "out_%03d.ppm",
                              "true_%03d.ppm"], cwd=tmp_path, stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and (not report.exists() or report.read_bytes().count(b"\n") < 2):
        time.sleep(0.005)
    child.send_signal(sig)
    assert child.wait(60) == -sig
    objects = read_report(report)
    assert len(objects) >= 2
    assert all(o["type"] == "frame" for o in objects), "no summary after a stop"
    assert [o["number"] for o in objects] == list(range(1, len(objects) + 1))
