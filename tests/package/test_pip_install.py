"""pip installs the source tree into a fresh virtual environment (reusing this
build's CMake folder), the installed package imports from outside the tree
with its metadata and counts, and pip uninstall leaves nothing behind."""

import os
import pathlib
import subprocess
import sys

SOURCE_DIR = pathlib.Path(os.environ["QUIMBREL_SOURCE_DIR"])
BUILD_DIR = os.environ["QUIMBREL_BUILD_DIR"]
VERSION = os.environ["QUIMBREL_VERSION"]

# Run in the environment: the version three ways, where it was imported from,
# and a count whose cut column shows the weight rule (a 5 x 6 black picture at
# N = 2: 3 x 2 whole boxes and 3 boxes half inside).
# A PNG, read through the Qt module the package carries: a 4 x 4 grey picture,
# its left half black.
CHECK = """
import importlib.metadata, json, numpy, quimbrel, struct, sys, zlib
r = quimbrel.count(numpy.ones((6, 5), bool), [2])
def chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
rows = b"".join(b"\\0" + bytes([0, 0, 255, 255]) for _ in range(4))
png = (b"\\x89PNG\\r\\n\\x1a\\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 0, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
p = quimbrel.count(sys.argv[1], [2])
print(json.dumps({"file": quimbrel.__file__, "version": quimbrel.__version__,
                  "metadata": importlib.metadata.version("quimbrel"),
                  "black": r.black.tolist(), "white": r.white.tolist(),
                  "png": [p.black.tolist(), p.white.tolist()]}))
"""


def run(*args, cwd, env):
    proc = subprocess.run([*map(str, args)], cwd=cwd, env=env, capture_output=True, text=True)
    assert proc.returncode == 0, f"{args} failed:\n{proc.stdout}\n{proc.stderr}"
    return proc.stdout


def test_pip_install_import_and_uninstall(tmp_path):
    import json

    venv = tmp_path / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", venv, cwd=tmp_path,
        env=os.environ)
    python = venv / "bin" / "python"
    # The installed package imports (and writes its byte code) as a user's would.
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "PIP_USER", "PYTHONDONTWRITEBYTECODE")}
    env["QUIMBREL_BUILD_DIR"] = BUILD_DIR
    site = pathlib.Path(run(python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))",
                            cwd=tmp_path, env=env).strip())
    assert site.is_relative_to(venv)

    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-cache-dir", "--no-index",
        SOURCE_DIR, cwd=tmp_path, env=env)
    installed = sorted(p.name for p in site.iterdir() if p.name.startswith("quimbrel"))
    assert installed == ["quimbrel", f"quimbrel-{VERSION}.dist-info"]
    assert {p.name for p in (site / "quimbrel").iterdir()} >= {
        "__init__.py", "_results.py", "__init__.pyi", "py.typed", "libquimbrel-qt.so"}
    assert list((site / "quimbrel").glob("_quimbrel.*.so"))

    got = json.loads(run(python, "-c", CHECK, tmp_path / "half.png", cwd=tmp_path, env=env))
    assert pathlib.Path(got["file"]).parent == site / "quimbrel"
    assert got["version"] == got["metadata"] == VERSION
    assert got["black"] == [7.5] and got["white"] == [0.0]
    assert got["png"] == [[2.0], [2.0]]
    # The build left the source tree alone: setuptools' folders are in the build folder.
    assert not (SOURCE_DIR / "python" / "quimbrel.egg-info").exists()
    assert not (SOURCE_DIR / "quimbrel.egg-info").exists()

    run(python, "-m", "pip", "uninstall", "-y", "quimbrel", cwd=tmp_path, env=env)
    assert [p.name for p in site.iterdir() if p.name.startswith("quimbrel")] == []
    gone = subprocess.run([python, "-c", "import quimbrel"], cwd=tmp_path, env=env,
                          capture_output=True, text=True)
    assert gone.returncode != 0 and "No module named 'quimbrel'" in gone.stderr
