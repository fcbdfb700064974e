#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target: python3 fuzz/corpus/make_corpus.py

FuzzedDataProvider takes integers from the end of the input (most significant byte first) and
byte strings from the front, so each seed is built as a list of integers in the order the
target consumes them.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    def __init__(self):
        self.tail = bytearray()  # integers, in consumption order
        self.front = bytearray()  # byte strings

    def int(self, value, lo, hi):
        span, offset, x = hi - lo, 0, value - lo
        digits = []
        while offset < 64 and (span >> offset) > 0:
            digits.append((x >> offset) & 0xFF)
            offset += 8
        self.tail += bytes(reversed(digits))
        return self

    def bool(self, value):
        return self.int(1 if value else 0, 0, 255)

    def i32(self, value):
        return self.int(value, -2**31, 2**31 - 1)

    def data(self):
        return bytes(self.front) + bytes(reversed(self.tail))


def write(target, name, data):
    os.makedirs(os.path.join(HERE, target), exist_ok=True)
    with open(os.path.join(HERE, target, name), "wb") as out:
        out.write(data)


YUV, BLOB = 0x23, 0x21


def formats_map(name, in_format, out_format, values, present=True):
    seed = Seed()
    for fmt in (in_format, out_format):
        seed.bool(True).int(fmt, 0x20, 0x23)
    seed.bool(present)
    for value in values:
        seed.i32(value)
    write("fuzz_formats_map", name, seed.data())


formats_map("offered", YUV, BLOB, [YUV, 2, BLOB, YUV])
formats_map("second_entry", YUV, BLOB, [YUV, 1, 0x22, YUV, 1, BLOB])
formats_map("negative_count", YUV, BLOB, [YUV, -1, BLOB])
formats_map("outputs_past_end", YUV, BLOB, [YUV, 3, BLOB])
formats_map("absent", YUV, BLOB, [], present=False)


def capture_results(name, burst, frames):
    """frames: list of (timestamp, entry count) served as frame, fetch, give back, deliver."""
    seed = Seed().int(burst, 0, 4)
    for index, (timestamp, entries) in enumerate(frames):
        seed.bool(True)  # a frame
        seed.bool(True).int(timestamp, 0, 3)
        seed.int(entries, 0, 6).int(0, 0, entries)  # timestamp entry first
        seed.int(2, 0, 3)  # a timestamp with values
        seed.bool(True).int(timestamp, 0, 3).int(1, 1, 2)
        for _ in range(entries):
            seed.bool(True).int(12, 0, 26).int(1, 0, 40)  # ANDROID_REQUEST_ID and the like
            seed.bool(True).int(1, 0, 6).int(1, 0, 15)
            seed.front += struct.pack("<i", index)
        seed.bool(True).bool(True).bool(False)  # buffer with the same timestamp, then result
    for index in range(len(frames)):  # frame k has buffer id k
        for step, value in ((0, None), (1, index), (2, None)):
            seed.bool(False).int(step, 0, 2)
            if value is not None:
                seed.int(value, 0, 8)
    write("fuzz_capture_results", name, seed.data())


capture_results("burst_of_one", 1, [(1, 1)])
capture_results("burst_of_two", 2, [(1, 2), (2, 0)])
capture_results("same_timestamp", 2, [(3, 1), (3, 1)])


def buffer(seed, pattern, buffer_id, pool_index, stream):
    seed.int(pattern, 0, 63).int(buffer_id, 1, 6)
    seed.int(1, 0, 7).int(pool_index, 0, 7)  # timestamp from the pool
    seed.int(stream, 0, 4)


def step_end(seed, replies=(), pick=-1):
    seed.int(len(replies), 0, 3)
    for status_index, id_index in replies:
        seed.int(status_index, 0, 9).int(id_index, 0, 4)
    seed.int(pick, -1, 7)


def sequences(name, burst, frames, fail_submit=False):
    seed = Seed()
    # Create YUV to BLOB with a map that offers the pair.
    seed.int(0, 0, 12).int(7, -1, 8)
    for fmt_index in (0, 1):  # 0x23, then 0x21
        seed.int(640, 0, 65535).int(480, 0, 65535).int(fmt_index, 0, 4)
    seed.int(0, 0, 255).int(burst, 0, 4).int(1, 0, 3)
    step_end(seed)
    seed.int(9, 0, 15).int(0, -1, 1)  # SetCallbacks(client 0)
    step_end(seed)
    camera = True  # the host holds the stream callbacks from here on
    for frame in range(frames):
        seed.int(2, 0, 15 if camera else 12)  # Process
        buffer(seed, frame, frame + 1, frame % 3, 0)
        buffer(seed, 0, 1, 0, 0)
        step_end(seed)
        seed.int(4, 0, 15 if camera else 12)  # AddResult with one timestamp
        seed.int(frame, -2**15, 2**15 - 1)
        seed.int(1, 0, 7).int(frame % 3, 0, 7).int(1, 0, 7).int(0, 0, 7)
        seed.int(1, 0, 1).int(3, 0, 5).bool(False)
        step_end(seed, [(4, 0)] if fail_submit and frame == frames - 1 else [])
    for kind in (13, 14, 15) * frames:  # fetch, give back the fetched buffer, deliver
        seed.int(kind, 0, 15)
        if kind == 15:
            seed.int(0, -2, 2)
        buffer(seed, 9, 1, 0, 4)
        step_end(seed, pick=0 if kind == 14 else -1)
    seed.int(1, 0, 15)  # Delete
    step_end(seed)
    write("fuzz_sequences", name, seed.data())


sequences("burst_of_one", 1, 1)
sequences("burst_of_two", 2, 2)
sequences("refused_submission", 1, 2, fail_submit=True)
