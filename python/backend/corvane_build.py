"""The build backend of pyproject.toml: `pip install .` builds the Python module
with the project's own CMake and installs it as a wheel.

It uses the standard library alone, so that pip's isolated build needs nothing
downloaded (pyproject.toml requires no package), and `pip install
--no-build-isolation .` nothing beyond Debian's packages (cmake, g++,
libpng-dev, pybind11-dev, python3-dev; numpy when the module is imported).

The module is built for the interpreter that runs pip.  Settings (pip's
--config-settings KEY=VALUE, or the environment):

    build-dir / CORVANE_PYTHON_BUILD   the CMake build folder (default: a fresh
                                       temporary one, removed afterwards)
    jobs / JOBS                        parallel build jobs (default: every core)
    cmake-args / CORVANE_CMAKE_ARGS    more CMake arguments, space-separated
"""
import base64
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

NAME = "corvane"
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SUMMARY = "Multi-frame demosaicking of raw Bayer frame sequences"


def _version():
    with open(os.path.join(SOURCE, "include", "corvane.h"), encoding="utf-8") as header:
        text = header.read()
    parts = [re.search(r"^#define CORVANE_VERSION_%s (\d+)" % part, text, re.M).group(1)
             for part in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


def _metadata():
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\n"
            "Requires-Python: >=3.6\nRequires-Dist: numpy\n" % (NAME, _version(), SUMMARY))


def _tag():
    """The wheel's tag: this interpreter, its ABI and platform (an extension
    module built here runs only there)."""
    interpreter = "cp%d%d" % sys.version_info[:2]
    soabi = sysconfig.get_config_var("SOABI") or ""
    match = re.match(r"cpython-(\d+)([a-z]*)", soabi)
    abi = "cp%s%s" % (match.group(1), match.group(2)) if match else "none"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return "%s-%s-%s" % (interpreter, abi, platform)


def _setting(config_settings, key, variable):
    value = (config_settings or {}).get(key)
    return value if value is not None else os.environ.get(variable)


def _dist_info():
    return "%s-%s.dist-info" % (NAME, _version())


def _write_dist_info(folder):
    info = os.path.join(folder, _dist_info())
    os.makedirs(info, exist_ok=True)
    files = {
        "METADATA": _metadata(),
        "WHEEL": "Wheel-Version: 1.0\nGenerator: corvane_build\nRoot-Is-Purelib: false\nTag: %s\n"
                 % _tag(),
        "top_level.txt": NAME + "\n",
    }
    for name, text in files.items():
        with open(os.path.join(info, name), "w", encoding="utf-8") as out:
            out.write(text)
    return _dist_info()


def _run(command):
    print("corvane_build: " + " ".join(command), file=sys.stderr, flush=True)
    subprocess.run(command, check=True, stdout=sys.stderr)


def _build_package(build, staging, config_settings):
    """Configures and builds the module in `build` and installs its package
    (corvane/) into `staging`."""
    jobs = _setting(config_settings, "jobs", "JOBS") or str(os.cpu_count() or 1)
    extra = (_setting(config_settings, "cmake-args", "CORVANE_CMAKE_ARGS") or "").split()
    _run(["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
          "-DCORVANE_TESTS=OFF", "-DCORVANE_PYTHON=ON", "-DPython_EXECUTABLE=" + sys.executable,
          # numpy is the module's run-time dependency, not a build one: an
          # isolated build does not see it.
          "-DCORVANE_PYTHON_NUMPY_CHECK=OFF",
          "-DCORVANE_PYTHON_INSTALL_DIR=."] + extra)
    _run(["cmake", "--build", build, "--target", "corvane_python", "-j", jobs])
    _run(["cmake", "--install", build, "--component", "python", "--prefix", staging])


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (name, digest, len(data))


def _zip_wheel(path, staging, info):
    """The wheel: the package from `staging`, the dist-info folder `info`, and
    their RECORD."""
    entries = []
    package = os.path.join(staging, NAME)
    for name in sorted(os.listdir(package)):
        if name == "__pycache__":
            continue
        entries.append(("%s/%s" % (NAME, name), os.path.join(package, name)))
    for name in sorted(os.listdir(info)):
        if name != "RECORD":
            entries.append(("%s/%s" % (_dist_info(), name), os.path.join(info, name)))
    record = []
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as wheel:
        for arcname, source in entries:
            with open(source, "rb") as f:
                data = f.read()
            item = zipfile.ZipInfo(arcname, date_time=(1980, 1, 1, 0, 0, 0))
            item.external_attr = (0o755 if arcname.endswith(".so") else 0o644) << 16
            item.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(item, data)
            record.append(_record_line(arcname, data))
        record.append("%s/RECORD,," % _dist_info())
        wheel.writestr("%s/RECORD" % _dist_info(), "\n".join(record) + "\n")


# PEP 517 hooks.

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_dist_info(metadata_directory)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    chosen = _setting(config_settings, "build-dir", "CORVANE_PYTHON_BUILD")
    scratch = tempfile.mkdtemp(prefix="corvane-wheel-")
    try:
        build = os.path.abspath(chosen) if chosen else os.path.join(scratch, "build")
        staging = os.path.join(scratch, "staging")
        _build_package(build, staging, config_settings)
        # pip passes the dist-info folder that prepare_metadata_for_build_wheel made.
        if metadata_directory is None:
            metadata_directory = os.path.join(scratch, "metadata", _write_dist_info(os.path.join(scratch, "metadata")))
        name = "%s-%s-%s.whl" % (NAME, _version(), _tag())
        _zip_wheel(os.path.join(wheel_directory, name), staging, metadata_directory)
        return name
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def build_sdist(sdist_directory, config_settings=None):
    """The source tree without its build folders and Git's, as NAME-VERSION.tar.gz."""
    base = "%s-%s" % (NAME, _version())
    name = base + ".tar.gz"

    def keep(info):
        top = info.name.split("/")[1] if "/" in info.name else ""
        if top.startswith("build") or top in (".git", "sample-run", "out") or "__pycache__" in info.name:
            return None
        return info

    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as tar:
        tar.add(SOURCE, arcname=base, filter=keep)
        data = _metadata().encode()
        info = tarfile.TarInfo(base + "/PKG-INFO")
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return name
