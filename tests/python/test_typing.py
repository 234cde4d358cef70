"""The package's type stubs pass mypy --strict on a typed example, which then runs."""
import os
import subprocess
import sys
from pathlib import Path

import corvane

EXAMPLE = Path(__file__).resolve().parent / "examples" / "typed_use.py"


def test_stubs_are_shipped_beside_the_module():
    package = Path(corvane.__file__).parent
    assert (package / "py.typed").is_file() and (package / "__init__.pyi").is_file()


def test_mypy_accepts_the_typed_example(tmp_path):
    # The built package (first on PYTHONPATH) holds the stubs mypy reads.
    env = dict(os.environ, MYPYPATH=str(Path(corvane.__file__).parent.parent))
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-error-summary",
                             "--cache-dir", str(tmp_path / "cache"), str(EXAMPLE)],
                            env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_rejects_a_wrong_call(tmp_path):
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import corvane\ncorvane.read_sequence('f_%d.pgm', '1', 4)\n"
                     "info = corvane.read('f.pgm')[1]\ninfo.max_value.upper()\n")
    env = dict(os.environ, MYPYPATH=str(Path(corvane.__file__).parent.parent))
    result = subprocess.run([sys.executable, "-m", "mypy", "--no-error-summary",
                             "--cache-dir", str(tmp_path / "cache"), str(wrong)],
                            env=env, capture_output=True, text=True)
    assert result.returncode == 1
    assert "read_sequence" in result.stdout and "upper" in result.stdout, result.stdout


def test_the_typed_example_runs(tmp_path):
    result = subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path)], capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("[")
