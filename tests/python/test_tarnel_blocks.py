"""The block boundaries of a packed file from its headers alone."""
import io
import os

import pytest

import tarnel
from conftest import BLOCK_SIZE, mixed_bytes
from tarnel import Status

DATA = mixed_bytes(31, 3 * BLOCK_SIZE + 999)
PACKED = tarnel.compress(DATA)


class Unseekable(io.RawIOBase):
    """A file that can only be read forward, as a pipe or a socket."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, buffer):
        return self._data.readinto(buffer)


def test_blocks_lie_where_the_blocks_restore(tmp_path):
    listed = tarnel.blocks(io.BytesIO(PACKED))
    assert [b.restored_size for b in listed] == [BLOCK_SIZE] * 3 + [999]
    restored = b""
    for block in listed:
        assert block.restored_offset == len(restored)
        restored += tarnel.restore_block(PACKED[block.offset : block.end])
    assert restored == DATA and listed[-1].end == len(PACKED)
    (tmp_path / "p.tnl").write_bytes(PACKED)
    assert tarnel.blocks(tmp_path / "p.tnl") == listed
    assert tarnel.blocks(str(tmp_path / "p.tnl")) == listed
    assert tarnel.blocks(io.BufferedReader(Unseekable(PACKED))) == listed
    # From the current position: offsets in the file, restored ones from there.
    shifted = io.BytesIO(b"x" * 5 + PACKED)
    shifted.seek(5)
    assert [b.offset - 5 for b in tarnel.blocks(shifted)] == [b.offset for b in listed]


def test_headers_only_are_read():
    # Garbage in the packed bytes does not matter to the listing; headers do.
    damaged = bytearray(PACKED)
    for block in tarnel.blocks(io.BytesIO(PACKED)):
        damaged[block.offset + 24 : block.end] = os.urandom(block.packed_size)
    assert tarnel.blocks(io.BytesIO(damaged)) == tarnel.blocks(io.BytesIO(PACKED))


@pytest.mark.parametrize("packed,status,offset", [
    (b"", None, None),
    (PACKED + bytes(23), None, None),
    (PACKED + bytes(24), Status.INVALID_HEADER, len(PACKED)),
    (PACKED[:-1], Status.TRUNCATED_BLOCK, tarnel.blocks(io.BytesIO(PACKED))[-1].offset),
    (b"tnl\x1b" + PACKED[4:], Status.INVALID_HEADER, 0),
])
def test_ends_and_damage(packed, status, offset):
    for reader in [io.BytesIO, lambda data: io.BufferedReader(Unseekable(data))]:
        if status is None:
            assert tarnel.blocks(reader(packed)) == tarnel.blocks(io.BytesIO(packed[:len(PACKED)]))
            continue
        with pytest.raises(tarnel.TarnelError) as caught:
            tarnel.blocks(reader(packed))
        assert caught.value.status == status and caught.value.offset == offset


def test_one_block_calls_refuse_damage():
    block = tarnel.pack_block(DATA[:1000])
    with pytest.raises(tarnel.TarnelError, match="input ends inside a block"):
        tarnel.restore_block(block[:-1])
    with pytest.raises(tarnel.TarnelError, match="input ends inside a block"):
        tarnel.restore_block(block[:23])
    with pytest.raises(ValueError, match="a block header has 24 bytes"):
        tarnel._tarnel.read_block_header(block[:10])
    damaged = bytearray(block)
    damaged[-1] ^= 1
    with pytest.raises(tarnel.TarnelError, match="packed data CRC mismatch") as caught:
        tarnel.restore_block(damaged)
    assert caught.value.status == Status.PACKED_CRC_MISMATCH and caught.value.offset == 0
