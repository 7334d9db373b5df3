"""The file object of tarnel.open against gzip.open's for the same calls on
the same data, and the programs that take a file object."""
import gzip
import io
import json
import os
import shutil

import pytest

import tarnel
from conftest import BLOCK_SIZE, mixed_bytes, need, run_qelvar, text_lines

DATA = (text_lines(1, 12000) + "no newline at the end").encode()
assert len(DATA) > 2 * BLOCK_SIZE


def outcome(call, handle):
    """What a call gives: its value, or the kind of exception it raised."""
    try:
        return call(handle)
    except (ValueError, OSError, TypeError) as error:
        kinds = [kind for kind in (TypeError, OSError, ValueError) if isinstance(error, kind)]
        return kinds[0].__name__


def seek_then_read(*moves):
    def call(handle):
        out = []
        for offset, whence, count in moves:
            out.append((handle.seek(offset, whence), handle.read(count), handle.tell()))
        return out
    return call


def closed_then(call):
    def wrapped(handle):
        handle.close()
        return call(handle)
    return wrapped


# Calls on a file open for reading, each from the file's start.
READ_CALLS = {
    "read all": lambda f: f.read(),
    "read sizes": lambda f: [f.read(n) for n in (0, 1, 10, BLOCK_SIZE, 70000, -1, 5)],
    "read None": lambda f: f.read(None),
    "read1": lambda f: len(f.read1(100)) > 0 and f.read(),
    "readinto": lambda f: [f.readinto(bytearray(n)) for n in (0, 1000, BLOCK_SIZE + 1)],
    "readinto memoryview": lambda f: (f.readinto(memoryview(bytearray(500))[100:]), f.tell()),
    "readline": lambda f: [f.readline() for _ in range(5)] + [f.readline(7), f.readline(0)],
    "readlines": lambda f: f.readlines(),
    "iteration": lambda f: list(f),
    "peek": lambda f: (f.read(3), f.peek(1)[:1], f.read(2)),
    "seek forward in blocks": seek_then_read((100, 0, 10), (2 * BLOCK_SIZE + 7, 0, 20)),
    "seek relative": seek_then_read((10, 1, 5), (BLOCK_SIZE, 1, 5), (-BLOCK_SIZE + 30, 1, 10)),
    "seek backward": seek_then_read((3 * BLOCK_SIZE // 2, 0, 10), (7, 0, 10)),
    "seek past the end": seek_then_read((len(DATA) + 100, 0, 10)),
    "tell": lambda f: [f.tell(), f.read(123) and f.tell(), f.readline() and f.tell()],
    "modes": lambda f: (f.readable(), f.writable(), f.seekable(), f.closed),
    "write on a reader": lambda f: f.write(b"x"),
    "read after close": closed_then(lambda f: f.read()),
    "readline after close": closed_then(lambda f: f.readline()),
    "seek after close": closed_then(lambda f: f.seek(0)),
    "close twice": closed_then(lambda f: (f.close(), f.closed)),
    "read a str size": lambda f: f.read("10"),
}


@pytest.fixture(scope="module")
def packed_and_gzipped(tmp_path_factory):
    folder = tmp_path_factory.mktemp("file")
    packed, gzipped = folder / "data.tnl", folder / "data.gz"
    packed.write_bytes(tarnel.compress(DATA))
    gzipped.write_bytes(gzip.compress(DATA))
    return packed, gzipped


@pytest.mark.parametrize("name", READ_CALLS)
def test_reading_as_gzip_does(packed_and_gzipped, name):
    packed, gzipped = packed_and_gzipped
    with tarnel.open(packed) as ours, gzip.open(gzipped) as theirs:
        assert outcome(READ_CALLS[name], ours) == outcome(READ_CALLS[name], theirs)


# Calls on a file open for writing, then what it holds once closed.
WRITE_CALLS = {
    "write": lambda f: [f.write(DATA[:10]), f.write(bytearray(DATA[10:])), f.tell()],
    "write memoryview": lambda f: f.write(memoryview(DATA)[5:]),
    "write str": lambda f: f.write("text"),
    "seek forward": lambda f: [f.write(b"ab"), f.seek(70000), f.seek(5, 1), f.write(b"c"),
                               f.tell()],
    "seek backward": lambda f: [f.write(b"abc"), f.seek(1)],
    "flush and write": lambda f: [f.write(DATA[:70000]), f.flush(), f.write(DATA[70000:])],
    "modes": lambda f: (f.readable(), f.writable(), f.seekable()),
    "read on a writer": lambda f: f.read(),
    "write after close": closed_then(lambda f: f.write(b"x")),
}


@pytest.mark.parametrize("name", WRITE_CALLS)
def test_writing_as_gzip_does(tmp_path, name):
    packed, gzipped = tmp_path / "out.tnl", tmp_path / "out.gz"
    with tarnel.open(packed, "wb") as ours, gzip.open(gzipped, "wb") as theirs:
        assert outcome(WRITE_CALLS[name], ours) == outcome(WRITE_CALLS[name], theirs)
    assert tarnel.decompress(packed.read_bytes()) == gzip.decompress(gzipped.read_bytes())


@pytest.mark.parametrize("encoding,errors,newline", [
    (None, None, None), ("utf-8", "strict", ""), ("latin-1", None, "\r\n"),
    ("ascii", "replace", None), ("utf-16", None, "\n"),
])
def test_text_mode_as_gzip_does(tmp_path, encoding, errors, newline):
    text = "first line\nzweite Zeile: \u00e4\u00f6\u00fc\r\nthird\rfourth\n" * 3000
    options = dict(encoding=encoding, errors=errors, newline=newline)
    with tarnel.open(tmp_path / "t.tnl", "wt", **options) as ours:
        ours.write(text)
    with gzip.open(tmp_path / "t.gz", "wt", **options) as theirs:
        theirs.write(text)
    assert (tarnel.decompress((tmp_path / "t.tnl").read_bytes())
            == gzip.decompress((tmp_path / "t.gz").read_bytes()))
    with tarnel.open(tmp_path / "t.tnl", "rt", **options) as ours, \
            gzip.open(tmp_path / "t.gz", "rt", **options) as theirs:
        assert list(ours) == list(theirs)


@pytest.mark.parametrize("mode,kwargs,error,message", [
    ("rw", {}, ValueError, "invalid mode"),
    ("rbt", {}, ValueError, "'b' and 't'"),
    ("q", {}, ValueError, "invalid mode"),
    (1, {}, TypeError, "mode must be a str"),
    ("rb", {"encoding": "utf-8"}, ValueError, "text mode only"),
    ("wb", {"newline": "\n"}, ValueError, "text mode only"),
])
def test_bad_modes(tmp_path, mode, kwargs, error, message):
    with pytest.raises(error, match=message):
        tarnel.open(tmp_path / "x.tnl", mode, **kwargs)
    assert not (tmp_path / "x.tnl").exists()


def test_bad_files_and_positions(tmp_path):
    with pytest.raises(TypeError, match="path.*or a file object"):
        tarnel.open(42)
    with pytest.raises(FileNotFoundError):
        tarnel.open(tmp_path / "absent.tnl")
    (tmp_path / "x.tnl").write_bytes(tarnel.compress(b"abc"))
    with pytest.raises(FileExistsError):
        tarnel.open(tmp_path / "x.tnl", "x")
    with tarnel.open(tmp_path / "x.tnl") as packed:
        with pytest.raises(ValueError, match="negative seek position"):
            packed.seek(-1)
        with pytest.raises(ValueError, match="whence"):
            packed.seek(0, 5)


def test_names_and_descriptors(tmp_path):
    path = tmp_path / "x.tnl"
    for name in [str(path), os.fsencode(path), path]:
        with tarnel.open(name, "wb") as packed:
            assert packed.name == os.fspath(name) and packed.fileno() > 2
    with open(path, "rb") as raw, tarnel.open(raw) as packed:
        assert packed.name == str(path) and packed.fileno() == raw.fileno()
    with tarnel.open(io.BytesIO(tarnel.compress(b"x"))) as packed:
        with pytest.raises(io.UnsupportedOperation):
            packed.fileno()
    # A file object given is the caller's: closing the packed file leaves it open.
    raw = open(path, "rb")
    tarnel.open(raw).close()
    assert not raw.closed
    raw.close()


def test_seek_from_the_end_and_on_a_pipe(tmp_path):
    # gzip cannot seek from the end; a packed file can, by its headers.
    with tarnel.open(io.BytesIO(tarnel.compress(DATA))) as packed:
        assert packed.seek(-10, io.SEEK_END) == len(DATA) - 10
        assert packed.read() == DATA[-10:]
    # On a pipe, forward only: by reading. (Blocks of zeros keep the packed
    # file within what a pipe holds.)
    data = bytes(3 * BLOCK_SIZE) + DATA[:30000]
    read_end, write_end = os.pipe()
    with os.fdopen(write_end, "wb") as writer:
        writer.write(tarnel.compress(data))
    with os.fdopen(read_end, "rb") as pipe, tarnel.open(pipe) as packed:
        assert packed.read(10) == data[:10]
        assert packed.seek(3 * BLOCK_SIZE + 20000, io.SEEK_SET) == 3 * BLOCK_SIZE + 20000
        assert packed.read(5000) == data[-10000:-5000]
        with pytest.raises(OSError):
            packed.seek(0)


def test_seek_skips_blocks_by_their_headers():
    # Blocks passed by a seek are not restored, so damage in them is not
    # seen; the block the seek ends in is restored, and checked.
    packed = bytearray(tarnel.compress(DATA))
    second = tarnel.blocks(io.BytesIO(packed))[1]
    packed[second.offset + 30] ^= 0xFF
    with tarnel.open(io.BytesIO(packed)) as reader:
        reader.seek(2 * BLOCK_SIZE)
        assert reader.read() == DATA[2 * BLOCK_SIZE:]
        with pytest.raises(tarnel.TarnelError, match="CRC mismatch"):
            reader.seek(BLOCK_SIZE + 5)


def test_append_adds_blocks(tmp_path):
    path = tmp_path / "x.tnl"
    with tarnel.open(path, "wb") as packed:
        packed.write(DATA[:1000])
    with tarnel.open(path, "ab") as packed:
        packed.write(DATA[1000:])
    assert tarnel.decompress(path.read_bytes()) == DATA


def test_programs_that_take_file_objects(tmp_path):
    record = {"name": "tarnel", "blocks": list(range(20000)), "text": "\u00e4" * 1000}
    with tarnel.open(tmp_path / "r.json.tnl", "wt", encoding="utf-8") as out:
        json.dump(record, out)
    with tarnel.open(tmp_path / "r.json.tnl", "rt", encoding="utf-8") as back:
        assert json.load(back) == record
    data = mixed_bytes(9, 300000)
    with tarnel.open(tmp_path / "c.tnl", "wb") as out:
        shutil.copyfileobj(io.BytesIO(data), out, 10000)
    restored = io.BytesIO()
    with tarnel.open(tmp_path / "c.tnl") as back:
        shutil.copyfileobj(back, restored)
    assert restored.getvalue() == data
    with io.TextIOWrapper(tarnel.open(tmp_path / "r.json.tnl"), encoding="utf-8") as text:
        assert text.readline().startswith('{"name": "tarnel"')


def test_pandas_reads_and_writes_a_packed_csv(tmp_path):
    pandas = need("pandas")
    frame = pandas.DataFrame({"block": range(50000), "word": ["tnl", "qelvar"] * 25000})
    with tarnel.open(tmp_path / "f.csv.tnl", "wt", encoding="utf-8", newline="") as out:
        frame.to_csv(out, index=False)
    assert pandas.read_csv(tarnel.open(tmp_path / "f.csv.tnl")).equals(frame)
    run_qelvar("d", tmp_path / "f.csv.tnl", tmp_path / "f.csv")
    assert pandas.read_csv(tmp_path / "f.csv").equals(frame)
