"""Tells the build what an interpreter offers the tarnel package: whether
it can build extensions, where they go, and which modules of the tests and
the benchmark it lacks. Prints one `name=value` line each; runs on any
python3."""
import importlib
import os
import sys
import sysconfig

# Module, Debian package, what its absence leaves out.
MODULES = [
    ("pytest", "python3-pytest", "the Python tests are left out"),
    ("numpy", "python3-numpy", "the numpy buffer tests are left out"),
    ("fsspec", "python3-fsspec", "the fsspec and dask tests are left out"),
    ("pandas", "python3-pandas", "the pandas tests are left out"),
    ("dask", "python3-dask", "the dask tests are left out"),
    ("distributed", "python3-distributed", "the LocalCluster tests are left out"),
]

include = sysconfig.get_paths()["include"]
platlib = sysconfig.get_path("platlib")
# The prefix's own folder for packages: Debian's interpreter reads
# lib/python3.X/dist-packages under /usr/local (and /usr), others
# lib/python3.X/site-packages.
packages = "dist-packages" if platlib.rstrip("/").endswith("dist-packages") else "site-packages"
print("executable=" + os.path.realpath(sys.executable))
print("version=%d.%d" % sys.version_info[:2])
print("include=" + include)
print("headers=" + ("yes" if os.path.exists(os.path.join(include, "Python.h")) else "no"))
print("suffix=" + sysconfig.get_config_var("EXT_SUFFIX"))
print("install_dir=lib/python%d.%d/%s" % (sys.version_info[0], sys.version_info[1], packages))
def importable(module):
    try:
        importlib.import_module(module)
        return True
    except Exception:  # absent, or present and broken: either way unusable
        return False


missing = [m for m in MODULES if not importable(m[0])]
print("missing=" + ",".join(m[0] for m in missing))
for module, package, consequence in missing:
    print("missing_%s=%s not found for %s: %s" % (module, package, sys.executable, consequence))
