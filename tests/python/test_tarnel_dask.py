"""fsspec's registration, and the dask split reader against reading whole:
partitions cut at block boundaries and moved to the delimiters hold the
file's bytes exactly once, for random blocksizes and delimiters."""
import random

import pytest

import tarnel
from conftest import BLOCK_SIZE, need, run_qelvar, text_lines

fsspec = need("fsspec")
dask = need("dask")
need("dask.bag")
import tarnel.dask  # noqa: E402  (after the skips above)


def lines_around_boundaries(delimiter):
    """Text whose delimiters fall on block boundaries: one ending exactly at
    the first boundary, one starting exactly at the second, one across the
    third."""
    data = bytearray(text_lines(41, 9000).encode().replace(b"\n", delimiter))
    for boundary, shift in [(1, len(delimiter)), (2, 0), (3, 1)]:
        at = boundary * BLOCK_SIZE - shift
        data[at : at + len(delimiter)] = delimiter
    return bytes(data)


DATA_SETS = {
    "lines": lambda: text_lines(42, 20000).encode(),
    "no delimiter at all": lambda: bytes(range(97, 123)) * 12000,
    "newline on the boundaries": lambda: lines_around_boundaries(b"\n"),
    "two-byte delimiter on the boundaries": lambda: lines_around_boundaries(b"\r\n"),
    "delimiters only": lambda: b"\n" * (2 * BLOCK_SIZE + 3),
    "one short block": lambda: b"a\nb\nc",
    "empty": lambda: b"",
}
BLOCKSIZES = [1, 999, BLOCK_SIZE - 1, BLOCK_SIZE, BLOCK_SIZE + 1, 3 * BLOCK_SIZE, 10**9]


def partitions(path, delimiter, blocksize):
    _, blocks = tarnel.dask.read_bytes(str(path), delimiter=delimiter, blocksize=blocksize)
    (file_blocks,) = blocks
    return [bytes(part) for part in dask.compute(*file_blocks, scheduler="sync")]


@pytest.mark.parametrize("name", DATA_SETS)
def test_partitions_hold_every_byte_once(tmp_path, name):
    data = DATA_SETS[name]()
    path = tmp_path / "data.tnl"
    path.write_bytes(tarnel.compress(data))
    rng = random.Random(name)
    for delimiter in [b"\n", b"\r\n", b"x", None]:
        for blocksize in rng.sample(BLOCKSIZES, 4) + [rng.randrange(1, 5 * BLOCK_SIZE)]:
            parts = partitions(path, delimiter, blocksize)
            assert b"".join(parts) == data, (delimiter, blocksize)
            blocks = tarnel.blocks(path)
            expected_count = len(tarnel.dask._partitions(blocks, blocksize))
            assert len(parts) == expected_count
            if delimiter is None:
                continue
            # Each partition ends with a delimiter, or is empty, or reaches
            # the end of the file.
            for index, part in enumerate(parts):
                assert (part == b"" or part.endswith(delimiter)
                        or not any(parts[index + 1:])), (delimiter, blocksize)


def test_partitions_of_about_blocksize(tmp_path):
    data = text_lines(43, 40000).encode()
    (tmp_path / "d.tnl").write_bytes(tarnel.compress(data))
    parts = partitions(tmp_path / "d.tnl", b"\n", 2 * BLOCK_SIZE)
    assert len(parts) == -(-len(data) // (2 * BLOCK_SIZE))
    assert all(abs(len(part) - 2 * BLOCK_SIZE) < 200 for part in parts[:-1])


def test_read_text_equals_the_lines_of_the_whole_files(tmp_path):
    texts = [text_lines(seed, 15000) for seed in (1, 2)] + ["last line without end"]
    for index, text in enumerate(texts):
        (tmp_path / ("t%d.txt.tnl" % index)).write_bytes(tarnel.compress(text.encode()))
    bag = tarnel.dask.read_text(str(tmp_path / "t*.txt.tnl"), blocksize="100 kB")
    expected = [line for text in texts for line in text.splitlines(keepends=True)]
    assert bag.npartitions > 3 and bag.compute(scheduler="sync") == expected
    with_paths = tarnel.dask.read_text(str(tmp_path / "t*.txt.tnl"), blocksize=50000,
                                       include_path=True).compute(scheduler="sync")
    assert [line for line, _ in with_paths] == expected
    assert with_paths[-1][1].endswith("t2.txt.tnl")
    sample, _ = tarnel.dask.read_bytes(str(tmp_path / "t0.txt.tnl"), delimiter=b"\n",
                                       sample=100)
    assert texts[0].encode().startswith(sample) and sample.endswith(b"\n") and len(sample) >= 100


def test_any_fsspec_file_system():
    data = text_lines(44, 12000).encode()
    with fsspec.open("memory://tarnel-test/m.txt.tnl", "wb") as out:
        out.write(tarnel.compress(data))
    bag = tarnel.dask.read_text("memory://tarnel-test/m.txt.tnl", blocksize=BLOCK_SIZE)
    assert "".join(bag.compute(scheduler="sync")).encode() == data


@pytest.mark.parametrize("blocksize,delimiter,error", [
    (0, None, "blocksize must be a positive"),
    (-5, None, "blocksize must be a positive"),
    ("64 MiB", b"", "an empty delimiter"),
])
def test_bad_arguments(tmp_path, blocksize, delimiter, error):
    (tmp_path / "x.tnl").write_bytes(tarnel.compress(b"x\n"))
    with pytest.raises(ValueError, match=error):
        tarnel.dask.read_bytes(str(tmp_path / "x.tnl"), delimiter=delimiter, blocksize=blocksize)


def test_fsspec_opens_tnl_by_its_name(tmp_path):
    text = text_lines(45, 8000)
    assert fsspec.utils.infer_compression("x.csv.tnl") == "tnl"
    with fsspec.open(str(tmp_path / "w.txt.tnl"), "wt", compression="infer") as out:
        out.write(text)
    (tmp_path / "w.txt").write_text(text)
    run_qelvar("c", tmp_path / "w.txt", tmp_path / "q.tnl")
    assert (tmp_path / "w.txt.tnl").read_bytes() == (tmp_path / "q.tnl").read_bytes()
    with fsspec.open(str(tmp_path / "w.txt.tnl"), "rt", compression="infer") as back:
        assert back.read() == text


def test_dask_reads_tnl_files_by_their_names(tmp_path):
    pandas = need("pandas")
    need("dask.dataframe")
    import dask.bag
    import dask.dataframe
    frames = [pandas.DataFrame({"n": range(i * 1000, (i + 1) * 1000), "word": ["tnl"] * 1000})
              for i in range(3)]
    for index, frame in enumerate(frames):
        with tarnel.open(tmp_path / ("logs-%d.csv.tnl" % index), "wt", newline="") as out:
            frame.to_csv(out, index=False)
    # As for .gz, dask warns that it reads each file as one partition.
    with pytest.warns(UserWarning, match="tnl compression does not support breaking apart"):
        read = dask.dataframe.read_csv(str(tmp_path / "logs-*.csv.tnl"))
    combined = read.compute(scheduler="sync").reset_index(drop=True)
    assert combined.equals(pandas.concat(frames).reset_index(drop=True))
    text = text_lines(46, 3000)
    (tmp_path / "a.txt.tnl").write_bytes(tarnel.compress(text.encode()))
    lines = dask.bag.read_text(str(tmp_path / "*.txt.tnl")).compute(scheduler="sync")
    assert lines == text.splitlines(keepends=True)


def test_compress_files_writes_qelvars_files(tmp_path):
    sources = []
    for index in range(3):
        path = tmp_path / ("f%d.txt" % index)
        path.write_text(text_lines(index, 3000 * (index + 1)))
        path.chmod(0o640)
        sources.append(str(path))
    with dask.config.set(scheduler="sync"):
        outputs = tarnel.dask.compress_files(sources)
    assert outputs == [source + ".tnl" for source in sources]
    for source, output in zip(sources, outputs):
        run_qelvar("c", source, source + ".expected")
        with open(output, "rb") as ours, open(source + ".expected", "rb") as theirs:
            assert ours.read() == theirs.read()
        assert (tmp_path / output).stat().st_mode & 0o777 == 0o640 & ~current_umask()


def current_umask():
    import os
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_compress_files_leaves_no_part_of_a_failed_output(tmp_path, monkeypatch):
    source = tmp_path / "big.txt"
    source.write_bytes(text_lines(50, 30000).encode())
    old = tmp_path / "big.txt.tnl"
    old.write_bytes(b"the old output")
    written = []

    def failing_write(self, data, original=tarnel.TarnelFile.write):
        if written:
            raise OSError("no space left on the device")
        written.append(len(data))
        return original(self, data)

    monkeypatch.setattr(tarnel.TarnelFile, "write", failing_write)
    with dask.config.set(scheduler="sync"), pytest.raises(OSError, match="no space"):
        tarnel.dask.compress_files([str(source)], chunk=100000)
    assert written and old.read_bytes() == b"the old output"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["big.txt", "big.txt.tnl"]
