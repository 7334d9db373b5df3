"""Damaged packed files: every byte of the blocks before the damage comes
out, then TarnelError with the status and the failing block's offset, and
never a byte of a block that failed a check; qelvar d agrees."""
import io
import struct
import subprocess

import pytest

import tarnel
from conftest import BLOCK_SIZE, mixed_bytes, qelvar
from tarnel import Status

DATA = mixed_bytes(21, 4 * BLOCK_SIZE - 1000)
PACKED = tarnel.compress(DATA)
BLOCKS = tarnel.blocks(io.BytesIO(PACKED))
assert len(BLOCKS) == 4


def flip(offset_in_block, block=2, mask=0x01):
    def damage(packed):
        packed[BLOCKS[block].offset + offset_in_block] ^= mask
        return packed
    return damage


def set_field(field, value, block=2):
    def damage(packed):
        struct.pack_into("<I", packed, BLOCKS[block].offset + 4 * field, value)
        return packed
    return damage


def cut(offset_in_block, block=2):
    return lambda packed: packed[: BLOCKS[block].offset + offset_in_block]


def append(extra):
    return lambda packed: packed + extra


# damage, blocks that pass before it, status and failing block (None: the
# file reads as those blocks alone, without an error).
CASES = {
    "flipped packed byte": (flip(24 + 100), 2, Status.PACKED_CRC_MISMATCH, 2),
    "flipped last packed byte": (flip(24 + BLOCKS[3].packed_size - 1, 3), 3,
                                 Status.PACKED_CRC_MISMATCH, 3),
    "flipped magic": (flip(3, 1), 1, Status.INVALID_HEADER, 1),
    "version 2": (set_field(1, 2, 0), 0, Status.INVALID_HEADER, 0),
    "packed size too large": (set_field(2, 64577), 2, Status.INVALID_HEADER, 2),
    "flipped packed CRC": (flip(12, 1, 0x80), 1, Status.PACKED_CRC_MISMATCH, 1),
    "depacked size too large": (set_field(4, BLOCK_SIZE + 1), 2, Status.DEPACK_FAILED, 2),
    "depacked size one short": (set_field(4, BLOCK_SIZE - 1), 2, Status.DEPACK_FAILED, 2),
    "flipped depacked CRC": (flip(20, 2, 0x10), 2, Status.DEPACKED_CRC_MISMATCH, 2),
    "cut in the packed bytes": (cut(24 + 10), 2, Status.TRUNCATED_BLOCK, 2),
    "cut after a header": (cut(24), 2, Status.TRUNCATED_BLOCK, 2),
    "cut in a header": (cut(23), 2, None, None),
    "cut at a block boundary": (cut(0), 2, None, None),
    "23 trailing bytes": (append(b"\x74" * 23), 4, None, None),
    "24 trailing bytes": (append(b"\x74" * 24), 4, Status.INVALID_HEADER, 4),
}


def expectation(name):
    damage, good_blocks, status, failing = CASES[name]
    damaged = bytes(damage(bytearray(PACKED)))
    good = DATA[: min(good_blocks * BLOCK_SIZE, len(DATA))]
    offset = len(PACKED) if failing == 4 else None if failing is None else BLOCKS[failing].offset
    return damaged, good, status, offset


def check_error(error, status, offset):
    assert error.status == status and isinstance(error.status, Status)
    assert error.status_name in str(error)
    assert error.offset == offset
    assert isinstance(error, ValueError)


def read_until_error(read):
    """The bytes read in pieces before an error, and the error (or None)."""
    pieces = []
    try:
        while True:
            piece = read()
            if not piece:
                return b"".join(pieces), None
            pieces.append(piece)
    except tarnel.TarnelError as error:
        return b"".join(pieces), error


@pytest.mark.parametrize("name", CASES)
def test_whole_file(name):
    damaged, good, status, offset = expectation(name)
    if status is None:
        assert tarnel.decompress(damaged) == good
        return
    with pytest.raises(tarnel.TarnelError) as caught:
        tarnel.decompress(damaged)
    check_error(caught.value, status, offset)


@pytest.mark.parametrize("piece", [1000, 65536, 3 * BLOCK_SIZE])
@pytest.mark.parametrize("name", CASES)
def test_file_object(name, piece):
    damaged, good, status, offset = expectation(name)
    with tarnel.open(io.BytesIO(damaged)) as packed:
        restored, error = read_until_error(lambda: packed.read(piece))
        assert restored == good
        if status is None:
            assert error is None
        else:
            check_error(error, status, offset)
            # The failure stays: reading on raises it again.
            with pytest.raises(tarnel.TarnelError):
                packed.read(piece)


@pytest.mark.parametrize("name", CASES)
def test_decompressor(name):
    damaged, good, status, _ = expectation(name)
    decompressor = tarnel.Decompressor()
    restored, error = bytearray(), None
    try:
        for at in range(0, len(damaged), 5000):
            restored += decompressor.decompress(damaged[at : at + 5000])
        restored += decompressor.flush()
    except tarnel.TarnelError as caught:
        error = caught
    assert restored == good
    if status is None:
        assert error is None and decompressor.eof
    else:
        assert error.status == status and not decompressor.eof


@pytest.mark.parametrize("name", CASES)
def test_qelvar_keeps_the_same_blocks(tmp_path, name):
    damaged, good, status, _ = expectation(name)
    (tmp_path / "d.tnl").write_bytes(damaged)
    result = subprocess.run([qelvar(), "d", tmp_path / "d.tnl", tmp_path / "out"],
                            stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    assert result.returncode == (0 if status is None else 2)
    assert (tmp_path / "out").read_bytes() == good
