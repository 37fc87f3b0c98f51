"""Failures: files that cannot be loaded, bad windows, bad arrays."""

import errno
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest

import tavo


def test_missing_file_is_file_not_found(tmp_path):
    path = str(tmp_path / "missing.gsb")
    with pytest.raises(FileNotFoundError) as e:
        tavo.load(path)
    err = e.value
    assert isinstance(err, tavo.FileNotFoundError) and isinstance(err, tavo.Error)
    assert (err.code, err.message, err.path, err.filename) == (321, "Cannot open file", path, path)
    assert err.errno == errno.ENOENT
    assert path in str(err) and "321" in str(err)
    again = pickle.loads(pickle.dumps(err))
    assert type(again) is tavo.FileNotFoundError and again.path == path
    with pytest.raises(FileNotFoundError):
        tavo.list([path])


def test_unreadable_file_is_permission_error(sample_gsb, tmp_path):
    path = tmp_path / "locked.gsb"
    path.write_bytes(open(sample_gsb, "rb").read())
    path.chmod(0)
    if os.geteuid() != 0:
        with pytest.raises(PermissionError) as e:
            tavo.load(str(path))
        assert isinstance(e.value, tavo.Error) and e.value.code == 321
        return
    # root reads any file: ask as another user, who may not read it either.
    os.chmod(tmp_path, 0o755)
    code = ("import tavo, sys\n"
            "try:\n    tavo.load(sys.argv[1])\n"
            "except PermissionError as e:\n"
            "    print(type(e).__name__, isinstance(e, tavo.Error), e.code)\n")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(tavo.__file__)))
    out = subprocess.run([sys.executable, "-c", code, str(path)], user=65534, env=env,
                         capture_output=True, text=True, cwd="/")
    assert out.stdout.split() == ["PermissionError", "True", "321"], out.stderr


@pytest.mark.parametrize("name,content,code", [
    ("grid.txt", b"", 315),                                   # unknown extension
    ("short.gsb", b"NUM_OREC", 2),                            # cut short in the overview
    ("junk.gsa", b"NUM_OREC 11\nthis is not a grid\n", 302),  # no NUM_SREC line
    ("empty.gsa", b"", 322),                                  # nothing at all
])
def test_damaged_files(tmp_path, name, content, code):
    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(tavo.Error) as e:
        tavo.load(str(path))
    assert e.value.code == code and e.value.path == str(path)


def test_truncated_values(sample_gsb, tmp_path):
    data = open(sample_gsb, "rb").read()
    path = tmp_path / "cut.gsb"
    path.write_bytes(data[: len(data) - 400])
    with pytest.raises(tavo.Error) as e:
        tavo.load(str(path))
    assert e.value.code == 2


@pytest.mark.parametrize("extent,exc", [
    ((5, 45, 6), ValueError),
    ((5, 45, 6, 46, 7), ValueError),
    ((5, 45, float("nan"), 46), ValueError),
    ((5, 45, "east", 46), ValueError),
    (5.0, TypeError),
])
def test_malformed_extent(sample_gsb, extent, exc):
    with pytest.raises(exc):
        tavo.load(sample_gsb, extent=extent)


@pytest.mark.parametrize("extent", [(20, 10, 21, 11), (8, 45, 6, 47), (6, 47, 8, 45)],
                         ids=["outside", "west-east-swapped", "south-north-swapped"])
def test_extent_that_holds_no_grid(sample_gsb, extent):
    with pytest.raises(tavo.Error) as e:
        tavo.load(sample_gsb, extent=extent)
    assert e.value.code == 313 and e.value.message.startswith("Invalid extent")


def test_path_with_a_null_byte_is_refused(sample_gsb, tmp_path):
    # The C library would see only the part before the null byte.
    with pytest.raises(ValueError, match="null byte"):
        tavo.load(sample_gsb + "\0.gsa")
    with tavo.load(sample_gsb, keep_headers=True) as g:
        with pytest.raises(ValueError, match="null byte"):
            g.write(str(tmp_path / "a.gsb") + "\0x")


def test_bad_points(sample_gsa):
    with tavo.load(sample_gsa) as g:
        with pytest.raises(ValueError, match="broadcast"):
            g.forward(np.zeros(3), np.zeros(4))
        for bad in (np.array(["7"]), np.array([1 + 2j]), np.array([object()])):
            with pytest.raises(TypeError):
                g.forward(bad, 46.0)
        with pytest.raises(ValueError):
            g.forward([[1, 2], [3]], 46.0)  # ragged
        lon, lat = np.zeros(3), np.zeros(3)
        with pytest.raises(TypeError):
            g.forward(lon, lat, out=(np.zeros(3, np.float32), np.zeros(3)))
        with pytest.raises(ValueError):
            g.forward(lon, lat, out=(np.zeros(4), np.zeros(4)))
        ro = np.zeros(3)
        ro.flags.writeable = False
        with pytest.raises(ValueError, match="read-only"):
            g.forward(lon, lat, out=(ro, np.zeros(3)))
        same = np.zeros(3)
        with pytest.raises(ValueError, match="overlap"):
            g.forward(lon, lat, out=(same, same))
        with pytest.raises(TypeError):
            g.forward(lon, lat, out=np.zeros(3))


def test_empty_arrays(sample_gsa):
    with tavo.load(sample_gsa) as g:
        lon, lat, mask = g.forward(np.zeros((0, 3)), 46.0, with_mask=True)
        assert lon.shape == lat.shape == mask.shape == (0, 3)
        names, status = g.find(np.zeros(0), np.zeros(0))
        assert names.shape == status.shape == (0,)
        assert g.find([], []) == ([], [])


def test_error_pickles_and_message():
    err = pickle.loads(pickle.dumps(tavo.Error(313, "/x.gsb")))
    assert (err.code, err.path, err.message) == (313, "/x.gsb", "Invalid extent")
    assert tavo.errmsg(999) == "?" and tavo.errmsg(322) == "Unexpected EOF"
