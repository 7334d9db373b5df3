"""tarnel.dask on a real distributed.LocalCluster of worker processes: the
partitions of one packed file are restored on several workers, and the
lines counted there are the file's."""
import pytest

import tarnel
from conftest import BLOCK_SIZE, need, run_qelvar, text_lines

need("fsspec")
need("dask")
distributed = need("distributed")
import tarnel.dask  # noqa: E402  (after the skips above)


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=":0", silence_logs=40) as cluster:
        with distributed.Client(cluster) as connected:
            yield connected


def test_one_file_is_read_by_several_workers(tmp_path, client):
    text = text_lines(60, 60000)
    (tmp_path / "big.txt.tnl").write_bytes(tarnel.compress(text.encode()))
    bag = tarnel.dask.read_text(str(tmp_path / "big.txt.tnl"), blocksize=2 * BLOCK_SIZE)
    assert bag.npartitions >= 6
    with distributed.get_task_stream(client) as stream:
        assert bag.count().compute() == text.count("\n")
    # The partitions' tasks, fused with their decoding or not.
    workers = {task["worker"] for task in stream.data
               if "read_partition" in str(task["key"]) or "read-tarnel" in str(task["key"])}
    assert len(workers) >= 2
    assert bag.compute() == text.splitlines(keepends=True)


def test_compress_files_on_the_workers(tmp_path, client):
    sources = []
    for index in range(4):
        path = tmp_path / ("part-%d.txt" % index)
        path.write_text(text_lines(70 + index, 5000))
        sources.append(str(path))
    outputs = tarnel.dask.compress_files(sources)
    for source, output in zip(sources, outputs):
        run_qelvar("c", source, source + ".expected")
        with open(output, "rb") as ours, open(source + ".expected", "rb") as theirs:
            assert ours.read() == theirs.read()
