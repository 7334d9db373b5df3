"""Tarnel packed files (the files of `qelvar c` and `qelvar d`) for Python.

A packed file is a run of blocks, each a 24-byte header and the packed
stream of up to 57344 bytes; the header carries the block's packed and
restored sizes and a CRC-32 of each. This package reads and writes such
files in the manner of the standard library's gzip, bz2 and lzma modules:

    tarnel.compress(data) -> bytes        the packed file of data
    tarnel.decompress(data) -> bytes      its bytes, every block checked
    tarnel.open(file, mode="rb", ...)     a file object, binary or text
    tarnel.Compressor, tarnel.Decompressor   for data that comes in pieces
    tarnel.pack_block, tarnel.restore_block, tarnel.crc32, tarnel.blocks

Damage raises TarnelError (a ValueError) with the library's status and the
offset of the failing block; a file object delivers every byte of the
blocks before the damage first, and never a byte that failed a check.

Importing the package registers the compression "tnl" (files ending in
.tnl) with fsspec where it is installed, so that fsspec, pandas and dask
open such files by their name; tarnel.dask splits packed files at their
block boundaries across a dask cluster.

The GIL is released while blocks are packed, restored and checksummed.
"""

import builtins
import collections
import enum
import io
import os

from . import _tarnel

__all__ = [
    "BLOCK_SIZE",
    "Block",
    "Compressor",
    "Decompressor",
    "Status",
    "TarnelError",
    "TarnelFile",
    "blocks",
    "compress",
    "crc32",
    "decompress",
    "open",
    "pack_block",
    "restore_block",
]

#: The package's version: the project's, which the header the extension was
#: compiled with carries.
__version__ = _tarnel.header_version
#: The version of the Tarnel library inside the extension, as it reports it.
library_version = _tarnel.library_version

BLOCK_SIZE = _tarnel.BLOCK_SIZE
BLOCK_HEADER_SIZE = _tarnel.BLOCK_HEADER_SIZE

TarnelError = _tarnel.TarnelError
Compressor = _tarnel.Compressor
Decompressor = _tarnel.Decompressor
compress = _tarnel.compress
decompress = _tarnel.decompress
pack_block = _tarnel.pack_block
restore_block = _tarnel.restore_block
crc32 = _tarnel.crc32


class Status(enum.IntEnum):
    """The library's outcomes of a call (TarnelError.status)."""

    OK = _tarnel.OK
    MORE_OUTPUT = _tarnel.MORE_OUTPUT
    INVALID_HEADER = _tarnel.INVALID_HEADER
    TRUNCATED_BLOCK = _tarnel.TRUNCATED_BLOCK
    PACKED_CRC_MISMATCH = _tarnel.PACKED_CRC_MISMATCH
    DEPACK_FAILED = _tarnel.DEPACK_FAILED
    DEPACKED_CRC_MISMATCH = _tarnel.DEPACKED_CRC_MISMATCH
    OUTPUT_TOO_SMALL = _tarnel.OUTPUT_TOO_SMALL
    INVALID_CALL = _tarnel.INVALID_CALL


_tarnel.set_status_type(Status)


def _error(status, offset=None):
    return _tarnel.error(status, offset)


class Block(collections.namedtuple("_BlockFields", "offset packed_size restored_size restored_offset")):
    """One block of a packed file: where it starts in the file (its header),
    the packed bytes after the header, what it restores to, and where that
    starts in the restored bytes."""

    __slots__ = ()

    @property
    def end(self):
        """The offset in the file after the block."""
        return self.offset + BLOCK_HEADER_SIZE + self.packed_size


def _open_binary(file, mode):
    """A binary file object for a path or a file object, and whether it is
    this module's to close."""
    if isinstance(file, (str, bytes, os.PathLike)):
        return builtins.open(file, mode), True
    if hasattr(file, "read" if mode == "rb" else "write"):
        return file, False
    raise TypeError("file must be a str, bytes or os.PathLike path, or a file object, not %r"
                    % type(file).__name__)


def blocks(file):
    """The blocks of a packed file (a path or a binary file object, read from
    its current position), from their headers alone: a list of Block. Each
    header is checked and the packed bytes are skipped, not read, where the
    file can seek. Raises TarnelError for an invalid header or a file that
    ends inside a block; 1 to 23 bytes after the last block are ignored, as
    `qelvar d` ignores them."""
    fp, owned = _open_binary(file, "rb")
    try:
        return list(_walk_blocks(fp))
    finally:
        if owned:
            fp.close()


def _walk_blocks(fp):
    start = fp.tell() if fp.seekable() else 0
    offset, restored = start, 0
    while True:
        header = fp.read(BLOCK_HEADER_SIZE)
        if len(header) < BLOCK_HEADER_SIZE:
            return
        try:
            packed_size, _, restored_size, _ = _tarnel.read_block_header(header)
        except TarnelError:
            raise _error(Status.INVALID_HEADER, offset) from None
        if not _skip(fp, packed_size):
            raise _error(Status.TRUNCATED_BLOCK, offset)
        yield Block(offset, packed_size, restored_size, restored)
        offset += BLOCK_HEADER_SIZE + packed_size
        restored += restored_size


def _read_into(fp, space):
    """One read from fp into space, as much as the file gives at once; the
    count read, 0 at its end."""
    readinto = getattr(fp, "readinto", None)
    if readinto is not None:
        return readinto(space) or 0
    chunk = fp.read(len(space))
    space[: len(chunk)] = chunk
    return len(chunk)


def _skip(fp, count):
    """Moves fp on by count bytes; False where the file ends first, which
    leaves a file that can seek where it was."""
    if fp.seekable():
        here = fp.tell()
        end = fp.seek(0, io.SEEK_END)
        fp.seek(here + count if end - here >= count else here)
        return end - here >= count
    while count > 0:
        chunk = fp.read(min(count, _READ_SIZE))
        if not chunk:
            return False
        count -= len(chunk)
    return True


# Packed bytes read from the file at a time: a few dozen blocks, so that a
# read of the file is rare beside the blocks restored.
_READ_SIZE = 1 << 20


class _PackedReader(io.RawIOBase):
    """The restored bytes of a packed file as a raw stream, for the buffered
    reader of TarnelFile. Reads forward, block by block; seeking forward
    skips whole blocks by their headers, seeking backward starts again from
    the file's start (where the reader began)."""

    def __init__(self, fp):
        self._fp = fp
        self._start = fp.tell() if fp.seekable() else 0
        self._restorer = _tarnel.Restorer()
        # Packed bytes read: _packed[:_end], from _packed_offset in the file
        # on. A buffer is never resized once made (a profiler or a debugger
        # may hold a view of it for a while): a new one takes its place.
        self._packed = b""
        self._end = 0
        self._packed_offset = self._start
        self._at = 0  # the next block's start in _packed
        self._position = 0  # in the restored bytes
        self._ended = False  # the file has no more bytes
        self.failure = None  # the TarnelError that ended the good bytes
        self._size = None

    def readable(self):
        return True

    def seekable(self):
        # Forward on any file, by reading; backward where the file seeks.
        return True

    def readinto(self, buffer):
        # A damaged block ends the bytes as the end of the file would, so
        # that the buffered reader hands out every byte before it; the
        # failure waits in `failure`, which TarnelFile raises once a read
        # gives nothing more.
        if self.failure is not None:
            return 0
        while True:
            # The restorer takes any writable buffer as its bytes.
            at, produced, status = self._restorer.readinto(self._packed, self._at, self._end,
                                                           buffer)
            self._at = at
            self._position += produced
            if status != 0:
                self.failure = _error(status, self._packed_offset + at)
            if produced > 0 or self.failure is not None:
                return produced
            if memoryview(buffer).nbytes == 0 or not self._read_more():
                return 0

    def _read_more(self):
        """Reads more packed bytes behind the unread ones; False at the end of
        the file, after checking that it did not end inside a block."""
        if not self._ended:
            # The unread rest (less than a block) moves to the front of a new
            # buffer, and the file reads straight into the space behind it.
            left = self._end - self._at
            packed = bytearray(left + _READ_SIZE)
            with memoryview(packed) as view:
                view[:left] = memoryview(self._packed)[self._at : self._end]
                count = _read_into(self._fp, view[left:])
            if count:
                self._packed_offset += self._at
                self._packed, self._at, self._end = packed, 0, left + count
                return True
            self._ended = True
        if self._end - self._at >= BLOCK_HEADER_SIZE:
            # A header that passed, with too few packed bytes behind it.
            self.failure = _error(Status.TRUNCATED_BLOCK, self._packed_offset + self._at)
        return False

    def tell(self):
        return self._position

    def seek(self, offset, whence=io.SEEK_SET):
        if whence == io.SEEK_CUR:
            offset += self._position
        elif whence == io.SEEK_END:
            offset += self._restored_size()
        elif whence != io.SEEK_SET:
            raise ValueError("invalid whence (%r, should be 0, 1 or 2)" % whence)
        if offset < 0:
            raise ValueError("negative seek position %d" % offset)
        if offset < self._position:
            self._rewind()
        self._skip_to(offset)
        return self._position

    def _rewind(self):
        self._fp.seek(self._start)
        self._restorer.reset()
        self._packed, self._end, self._packed_offset, self._at = b"", 0, self._start, 0
        self._position, self._ended, self.failure = 0, False, None

    def _skip_to(self, target):
        self._position += self._restorer.discard(target - self._position)
        # Whole blocks before the target go by their headers; their packed
        # bytes are neither checked nor, where the file can seek, read.
        while self._position < target and self.failure is None:
            header = self._header()
            if header is None:
                break
            packed_size, _, restored_size, _ = header
            if not 0 < restored_size <= BLOCK_SIZE or self._position + restored_size > target:
                break  # restored below, where it fails or gives the target
            block_bytes = BLOCK_HEADER_SIZE + packed_size
            unread = self._at + block_bytes - self._end
            if unread > 0:
                if not _skip(self._fp, unread):
                    break  # the reads below find the file cut in this block
                self._packed_offset += self._at + block_bytes
                self._packed, self._end, self._at = b"", 0, 0
            else:
                self._at += block_bytes
            self._position += restored_size
        # The rest lies in one block, restored and dropped up to the target.
        scratch = bytearray(min(target - self._position, BLOCK_SIZE) or 1)
        while self._position < target:
            if self.readinto(memoryview(scratch)[: target - self._position]) == 0:
                break
        if self.failure is not None:
            raise self.failure

    def _header(self):
        """The next block's header, read where needed; None at the end."""
        while self._end - self._at < BLOCK_HEADER_SIZE:
            if self._ended or not self._read_more():
                return None
        header = memoryview(self._packed)[self._at : self._at + BLOCK_HEADER_SIZE]
        try:
            return _tarnel.read_block_header(header)
        except TarnelError:
            return None  # the read that follows raises it

    def _restored_size(self):
        if self._size is None:
            here = self._fp.tell()
            self._fp.seek(self._start)
            try:
                self._size = sum(block.restored_size for block in _walk_blocks(self._fp))
            finally:
                self._fp.seek(here)
        return self._size


_MODES = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "x": "xb", "xb": "xb", "a": "ab",
          "ab": "ab"}


class TarnelFile(io.BufferedIOBase):
    """A packed file as a binary file object (io.BufferedIOBase), in the manner
    of gzip.GzipFile.

    TarnelFile(file, mode="rb") takes a path (str, bytes, os.PathLike) or a
    binary file object, which it then does not close. Modes are "r", "w",
    "x" and "a", with or without "b". Reading restores block by block and
    checks each block before it delivers a byte of it; a damaged block
    raises TarnelError once the bytes of the blocks before it are read.
    Writing packs the file that `qelvar c` writes of the same bytes; a block
    leaves when it is full, so flush() writes the complete blocks only and
    close() the last (a short block in the middle would make another file). "a" adds blocks after the file's last, which a reader
    restores after the blocks before them.
    """

    def __init__(self, file, mode="rb"):
        if not isinstance(mode, str) or mode not in _MODES:
            raise ValueError("invalid mode %r: use 'r', 'w', 'x' or 'a', with 'b' or not" % (mode,))
        mode = _MODES[mode]
        self._fp, self._owned = _open_binary(file, mode)
        self._mode = mode
        self._name = getattr(file, "name", file) if not self._owned else file
        if mode == "rb":
            self._reader = io.BufferedReader(_PackedReader(self._fp), buffer_size=BLOCK_SIZE)
            self._compressor = None
        else:
            self._reader = None
            self._compressor = Compressor()
            self._written = 0

    def __repr__(self):
        return "<tarnel.TarnelFile %r mode=%r>" % (self._name, self._mode)

    @property
    def name(self):
        if isinstance(self._name, os.PathLike):
            return os.fspath(self._name)
        return self._name

    @property
    def mode(self):
        return self._mode

    @property
    def closed(self):
        return self._fp is None

    def _check(self, reading):
        if self._fp is None:
            raise ValueError("I/O operation on closed file")
        if reading and self._reader is None:
            raise io.UnsupportedOperation("not readable: the file was opened for writing")
        if not reading and self._compressor is None:
            raise io.UnsupportedOperation("not writable: the file was opened for reading")

    def readable(self):
        self._check_open()
        return self._reader is not None

    def writable(self):
        self._check_open()
        return self._compressor is not None

    def seekable(self):
        self._check_open()
        return True

    def _check_open(self):
        if self._fp is None:
            raise ValueError("I/O operation on closed file")

    def fileno(self):
        self._check_open()
        return self._fp.fileno()

    # The read calls run for every piece a program reads, so they look for
    # a closed or a write-only file (no reader) only when there is no reader.

    def _checked(self, result, size=1):
        """result, or the failure that ended the good bytes where it holds
        none of them (or where it was to hold them all, size < 0)."""
        failure = self._reader.raw.failure
        if failure is not None and (not result or size < 0):
            raise failure
        return result

    def read(self, size=-1):
        if self._reader is None:
            self._check(reading=True)
        size = _size(size)
        return self._checked(self._reader.read(size), size)

    def read1(self, size=-1):
        if self._reader is None:
            self._check(reading=True)
        return self._checked(self._reader.read1(_size(size)))

    def readinto(self, buffer):
        if self._reader is None:
            self._check(reading=True)
        count = self._reader.readinto(buffer)
        return count if count else self._checked(count, memoryview(buffer).nbytes)

    def readinto1(self, buffer):
        if self._reader is None:
            self._check(reading=True)
        count = self._reader.readinto1(buffer)
        return count if count else self._checked(count, memoryview(buffer).nbytes)

    def peek(self, size=0):
        if self._reader is None:
            self._check(reading=True)
        return self._checked(self._reader.peek(size))

    def readline(self, size=-1):
        if self._reader is None:
            self._check(reading=True)
        size = _size(size)
        return self._checked(self._reader.readline(size), size if size == 0 else 1)

    def seek(self, offset, whence=io.SEEK_SET):
        """Reading, moves to offset in the restored bytes: forward by skipping
        whole blocks by their headers (on a file that cannot seek, by reading
        them), backward by starting again from the start. Writing, moves
        forward only, by writing zero bytes, as gzip's files do."""
        self._check_open()
        if self._reader is not None:
            return self._reader.seek(offset, whence)
        if whence == io.SEEK_CUR:
            offset += self._written
        elif whence != io.SEEK_SET:
            raise ValueError("invalid whence (%r, should be 0 or 1 in write mode)" % whence)
        if offset < self._written:
            raise OSError("negative seek in write mode")
        zeros = bytes(min(offset - self._written, 1 << 20))
        while self._written < offset:
            self.write(memoryview(zeros)[: offset - self._written])
        return self._written

    def tell(self):
        self._check_open()
        if self._reader is not None:
            return self._reader.tell()
        return self._written

    def write(self, data):
        self._check(reading=False)
        if isinstance(data, str):
            raise TypeError("a bytes-like object is required, not 'str'")
        with memoryview(data) as view:
            size = view.nbytes
            packed = self._compressor.compress(view)
        if packed:
            self._fp.write(packed)
        self._written += size
        return size

    def flush(self):
        self._check_open()
        if self._compressor is not None:
            self._fp.flush()

    def close(self):
        fp = self._fp
        if fp is None:
            return
        try:
            if self._compressor is not None:
                fp.write(self._compressor.flush())
                fp.flush()
        finally:
            self._fp = None
            self._reader = None
            self._compressor = None
            if self._owned:
                fp.close()


def _size(size):
    if size is None:
        return -1
    if type(size) is not int and not isinstance(size, int):
        raise TypeError("size must be an int or None, not %r" % type(size).__name__)
    return size


def open(file, mode="rb", *, encoding=None, errors=None, newline=None):
    """Opens a packed file, as gzip.open does a gzip file.

    file is a path (str, bytes, os.PathLike) or a file object; mode is one of
    "r", "w", "x", "a" with "b" (binary, the default) or "t" (text). Binary
    modes give a TarnelFile; text modes wrap it in io.TextIOWrapper with the
    given encoding, errors and newline, which binary modes refuse.
    """
    if not isinstance(mode, str):
        raise TypeError("mode must be a str, not %r" % type(mode).__name__)
    if "t" in mode:
        if "b" in mode:
            raise ValueError("invalid mode %r: 'b' and 't' together" % mode)
        binary_mode = mode.replace("t", "")
    else:
        binary_mode = mode
        if encoding is not None:
            raise ValueError("an encoding is for text mode only")
        if errors is not None:
            raise ValueError("errors is for text mode only")
        if newline is not None:
            raise ValueError("newline is for text mode only")
    packed = TarnelFile(file, binary_mode)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        text = io.TextIOWrapper(packed, encoding, errors, newline)
        # A file that can tell() costs the wrapper a snapshot of its decoder
        # per chunk it reads; a block's worth of chunk makes those rare
        # (lines of the corpus's text come 8 % faster than in 8 KiB chunks).
        text._CHUNK_SIZE = BLOCK_SIZE
        return text
    return packed


def _register_with_fsspec():
    try:
        import fsspec.compression
    except ImportError:
        return
    if "tnl" not in fsspec.compression.compr:
        fsspec.compression.register_compression("tnl", TarnelFile, "tnl")


_register_with_fsspec()
