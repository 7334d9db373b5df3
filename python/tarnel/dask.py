"""Packed files split across a dask cluster.

A gzip, lz4 or zstd file is read by one worker as one partition. A packed
file need not be: every block begins with a header that gives its packed
and restored sizes, so the block boundaries of a whole file are found by
reading 24 bytes per block, and any run of blocks restores on its own. The
calls here cut each file at block boundaries into partitions of about
`blocksize` restored bytes, and each worker opens the file through fsspec
(any fsspec path: local, memory, or a remote file system where installed),
seeks to its first block and restores only its own blocks and, to finish
its last line, a few bytes of the next.

    read_bytes(urlpath, delimiter=None, blocksize="64 MiB", ...)
    read_text(urlpath, blocksize="64 MiB", encoding="utf-8", ...)
    compress_files(paths, outputs=None, ...)

The delimiter has dask's own meaning (dask.bytes.read_bytes): a partition
starts after the first delimiter at or after its start and ends with the
first delimiter at or after its end, so that no line is cut or read twice
and the partitions together hold the file's bytes exactly once.
"""

import io
import os
import uuid

import dask
import dask.bag
import fsspec
import fsspec.core
from dask.base import tokenize
from dask.delayed import delayed
from dask.utils import parse_bytes

import tarnel

__all__ = ["compress_files", "read_bytes", "read_text"]

# Restored bytes read at a time after a partition's end, to finish its line.
_TAIL_READ = 1 << 16


def _partitions(blocks, blocksize):
    """Runs of whole blocks of about blocksize restored bytes each: a list of
    (packed offset, restored start, restored end)."""
    parts = []
    first = None
    for block in blocks:
        if first is None:
            first = block
        end = block.restored_offset + block.restored_size
        if end - first.restored_offset >= blocksize:
            parts.append((first.offset, first.restored_offset, end))
            first = None
    if first is not None:
        parts.append((first.offset, first.restored_offset, end))
    return parts


def _find(data, delimiter, start=0):
    index = data.find(delimiter, start)
    return None if index < 0 else index


def _read_partition(fs, path, packed_offset, start, end, delimiter):
    """The restored bytes [start, end) of a packed file, whose block at
    packed_offset restores from start on, moved to the delimiters."""
    with fs.open(path, "rb") as raw:
        raw.seek(packed_offset)
        with tarnel.TarnelFile(raw) as packed:
            # One call fills all of it. (No view of `data` is made here: the
            # bytearray is resized below, which a view still held, by a
            # worker's profiler say, would forbid.)
            data = bytearray(end - start)
            if packed.readinto(data) < len(data):
                packed.read(1)  # raises the damage that cut the blocks short
                raise tarnel.TarnelError("%s ends before its blocks' %d restored bytes"
                                         % (path, len(data)))
            if delimiter is None:
                return data
            # The end: the first delimiter that starts at or after `end`,
            # which lies in the bytes after the span.
            tail = bytearray()
            while True:
                found = _find(tail, delimiter)
                if found is not None:
                    del tail[found + len(delimiter):]
                    break
                more = packed.read(_TAIL_READ)
                if not more:
                    break
                tail += more
    data += tail
    if start > 0:
        # The start: after the first delimiter that starts at or after
        # `start`; none, and the partition is empty.
        found = _find(data, delimiter)
        begin = len(data) if found is None else found + len(delimiter)
        del data[: min(begin, len(data))]
    return data


def _expand(urlpath, mode, storage_options):
    """The file system, its token and the paths of an fsspec path or glob."""
    return fsspec.core.get_fs_token_paths(urlpath, mode=mode, storage_options=storage_options)


def read_bytes(urlpath, delimiter=None, blocksize="64 MiB", sample=False, include_path=False,
               **storage_options):
    """The restored bytes of packed files as dask partitions, in the shape of
    dask.bytes.read_bytes: returns (sample, blocks) or, with include_path,
    (sample, blocks, paths), where blocks holds for each file a list of
    dask.delayed values of about blocksize bytes each (an int or a string
    such as "64 MiB"), cut at block boundaries and moved to the delimiter as
    dask does. Each value is a bytearray, which a worker fills in place
    rather than copy a partition into bytes. sample is False, or the first
    bytes of the first file (True: 10 kiB; or a size), up to the delimiter
    after them. urlpath is any fsspec path or glob, or a list of them;
    storage_options go to fsspec.
    """
    if isinstance(blocksize, str):
        blocksize = parse_bytes(blocksize)
    if not isinstance(blocksize, int) or blocksize <= 0:
        raise ValueError("blocksize must be a positive number of bytes, not %r" % (blocksize,))
    if isinstance(delimiter, str):
        delimiter = delimiter.encode()
    if delimiter is not None and len(delimiter) == 0:
        raise ValueError("an empty delimiter")
    fs, fs_token, paths = _expand(urlpath, "rb", storage_options)
    if not paths:
        raise OSError("%s resolved to no files" % (urlpath,))
    out = []
    for path in paths:
        with fs.open(path, "rb") as raw:
            blocks = tarnel.blocks(raw)
        token = tokenize(fs_token, path, fs.ukey(path), delimiter, blocksize)
        out.append([
            delayed(_read_partition, name="read-tarnel-%s-%d" % (token, i), pure=True)(
                fs, path, packed_offset, start, end, delimiter)
            for i, (packed_offset, start, end) in enumerate(_partitions(blocks, blocksize))
        ])
    result = (_sample(fs, paths[0], sample, delimiter), out)
    return result + (paths,) if include_path else result


def _sample(fs, path, sample, delimiter):
    if sample is False or sample is None:
        return False
    size = 10240 if sample is True else parse_bytes(sample) if isinstance(sample, str) else sample
    with fs.open(path, "rb") as raw, tarnel.TarnelFile(raw) as packed:
        data = packed.read(size)
        if delimiter is not None:
            while True:
                more = packed.read(_TAIL_READ)
                found = _find(data, delimiter, max(0, size - len(delimiter) + 1))
                if found is not None or not more:
                    if found is not None:
                        data = data[: found + len(delimiter)]
                    break
                data += more
    return data


def _decode(data, encoding, errors, linedelimiter):
    """The lines of a partition, each with its delimiter as dask.bag.read_text
    keeps it (the last without one where the file does not end in one)."""
    text = data.decode(encoding, errors)
    if linedelimiter in ("\n", "\r", "\r\n"):
        # Split where the delimiter is, and only there, by io's own loop.
        return list(io.StringIO(text, newline=linedelimiter))
    parts = text.split(linedelimiter)
    lines = [part + linedelimiter for part in parts[:-1]]
    if parts[-1]:
        lines.append(parts[-1])
    return lines


def read_text(urlpath, blocksize="64 MiB", encoding="utf-8", errors="strict", linedelimiter="\n",
              include_path=False, storage_options=None):
    """The lines of packed text files as a dask.bag, as dask.bag.read_text gives
    them for plain files, with one partition per blocksize of restored bytes
    (cut at block boundaries and moved to the line ends). Every line keeps its
    delimiter. With include_path, each element is (line, path).
    """
    delimiter = linedelimiter.encode(encoding)
    _, blocks, paths = read_bytes(urlpath, delimiter=delimiter, blocksize=blocksize,
                                  include_path=True, **(storage_options or {}))
    parts = []
    for path, file_blocks in zip(paths, blocks):
        for block in file_blocks:
            lines = delayed(_decode, pure=True)(block, encoding, errors, linedelimiter)
            if include_path:
                lines = delayed(_with_path, pure=True)(lines, path)
            parts.append(lines)
    return dask.bag.from_delayed(parts)


def _with_path(lines, path):
    return [(line, path) for line in lines]


def _umask():
    """The process's umask, read where Linux shows it: setting it to learn it
    would change it for a moment for every thread of the worker."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    mask = os.umask(0o077)
    os.umask(mask)
    return mask


def _compress_file(fs, source, target, chunk):
    """Packs source into target, whole or not at all: into a new file beside
    target, which takes target's name only once it is complete and closed."""
    folder, name = os.path.split(target)
    unfinished = os.path.join(folder, ".%s.tarnel-unfinished-%s" % (name, uuid.uuid4().hex[:8]))
    local = "file" in ((fs.protocol,) if isinstance(fs.protocol, str) else fs.protocol)
    try:
        with fs.open(source, "rb") as original, fs.open(unfinished, "wb") as raw:
            with tarnel.TarnelFile(raw, "wb") as packed:
                while True:
                    data = original.read(chunk)
                    if not data:
                        break
                    packed.write(data)
        if local:
            # The new file grants what the original does, as `qelvar c`'s
            # does, and takes the name in one step (fsspec's move may copy).
            os.chmod(unfinished, os.stat(source).st_mode & 0o777 & ~_umask())
            os.replace(unfinished, target)
        else:
            fs.mv(unfinished, target)
    except BaseException:
        try:
            fs.rm(unfinished)
        except (OSError, FileNotFoundError):
            pass
        raise
    return target


def compress_files(paths, outputs=None, suffix=".tnl", compute=True, chunk="4 MiB",
                   **storage_options):
    """Packs files on the cluster's workers, each into the packed file that
    `qelvar c` writes of it: outputs names them (a list as long as paths),
    else each is its input's path with suffix added. Like `qelvar c`, each
    output is written to a new file beside it that takes its name only when
    complete, so an output is whole or absent (an existing one stays as it
    was until then). Returns the output paths, or with compute=False the
    dask.delayed values that produce them. paths is a list of fsspec paths
    or a glob; storage_options go to fsspec.
    """
    fs, _, sources = _expand(paths, "rb", storage_options)
    if outputs is None:
        outputs = [source + suffix for source in sources]
    elif len(outputs) != len(sources):
        raise ValueError("%d outputs for %d files" % (len(outputs), len(sources)))
    if isinstance(chunk, str):
        chunk = parse_bytes(chunk)
    tasks = [delayed(_compress_file, pure=False)(fs, source, target, chunk)
             for source, target in zip(sources, outputs)]
    if not compute:
        return tasks
    return list(dask.compute(*tasks))
