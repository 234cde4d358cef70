"""Prints the folder under PREFIX where this interpreter finds packages.

    python3 install_dir.py PREFIX

Of the interpreter's site folders (its user site folder included) that lie
under PREFIX, the one nearest to PREFIX, the first of them on a tie: Debian's
python3 gives /usr/lib/python3/dist-packages for /usr,
/usr/local/lib/python3.X/dist-packages for /usr/local and the user site folder
~/.local/lib/python3.X/site-packages for ~/.local.  When none lies under
PREFIX, lib/python3.X/site-packages, which then has to go on PYTHONPATH.
"""
import os
import site
import sys
import sysconfig


def main():
    prefix = os.path.realpath(os.path.expanduser(sys.argv[1]))
    folders = list(site.getsitepackages()) if hasattr(site, "getsitepackages") else []
    folders.append(site.getusersitepackages())
    best = None
    for index, folder in enumerate(folders):
        real = os.path.realpath(folder)
        if os.path.basename(real) not in ("site-packages", "dist-packages"):
            continue
        if os.path.commonpath([prefix, real]) != prefix or real == prefix:
            continue
        relative = os.path.relpath(real, prefix)
        key = (len(relative.split(os.sep)), index)
        if best is None or key < best[0]:
            best = (key, relative)
    if best is not None:
        print(best[1])
        return
    version = sysconfig.get_config_var("py_version_short") or "%d.%d" % sys.version_info[:2]
    relative = os.path.join("lib", "python" + version, "site-packages")
    print("corvane: %s is none of this interpreter's site folders; add %s to PYTHONPATH"
          % (prefix, os.path.join(prefix, relative)), file=sys.stderr)
    print(relative)


main()
