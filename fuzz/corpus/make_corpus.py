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


TWIN = "twin"  # a host buffer equal to the module's empty buffer byte for byte
AS_FETCHED, FENCE, TIMESTAMP_AND_STREAM = 1, 2, 3  # what the camera changed in a give-back
TS_POOL = [1, 2, 3, 0, -1]


class Sequence:
    """Steps in the order SequenceDecoder reads them. A buffer is TWIN or a tuple (pattern,
    identity, timestamp, stream index); pattern None is the empty buffer's bytes."""

    def __init__(self):
        self.seed = Seed()
        self.camera = False  # the host holds the stream callbacks
        self.handovers = 0  # how many the model keeps as recent, at most 4

    def kind(self, kind):
        self.seed.int(kind, 0, 15 if self.camera else 12)

    def buffer(self, fields):
        if fields == TWIN:
            self.seed.int(0, 0, 7)
            return
        pattern, buffer_id, timestamp, stream = fields
        if pattern is None:
            self.seed.int(1, 0, 7)
        else:
            self.seed.int(2, 0, 7).int(pattern, 0, 63)
        self.seed.int(buffer_id, 0, 6)
        self.seed.int(1, 0, 7).int(TS_POOL.index(timestamp), 0, 7)
        self.seed.int(stream, 0, 4)

    def end(self, replies=(), pick=-1, lo=-1, hi=7):
        self.seed.int(len(replies), 0, 3)
        for status_index, id_index in replies:
            self.seed.int(status_index, 0, 9).int(id_index, 0, 4)
        self.seed.int(pick, lo, hi)

    def create(self, burst):
        """YUV to BLOB from source stream 7 with a map that offers the pair."""
        self.kind(0)
        self.seed.int(7, -1, 8)
        for fmt_index in (0, 1):  # 0x23, then 0x21
            self.seed.int(640, 0, 65535).int(480, 0, 65535).int(fmt_index, 0, 4)
        self.seed.int(0, 0, 255).int(burst, 0, 4).int(1, 0, 3)
        self.end()
        self.camera = True

    def set_callbacks(self, client=0):
        self.kind(9)
        self.seed.int(client, -1, 1)
        self.end()

    def process(self, fields=(0, 1, 1, 0), again=None):
        """Hands `fields` over, or with `again` the recent handover of that index again."""
        self.kind(2)
        self.buffer(fields)
        self.buffer((0, 1, 1, 0))  # the second record, which the module ignores
        self.end(pick=-4 if again is None else again, lo=-4, hi=3)
        self.handovers = min(4, self.handovers + 1)

    def add_result(self, request_id, timestamp=None, recent=None, replies=()):
        """A result with one timestamp: from the pool, or that of recent handover `recent`."""
        self.kind(4)
        self.seed.int(request_id, -2**15, 2**15 - 1)
        if self.handovers:
            self.seed.int(0 if recent is not None else 1, 0, 3)
        if recent is not None:
            self.seed.int(recent, 0, self.handovers - 1)
        else:
            self.seed.int(1, 0, 7).int(TS_POOL.index(timestamp), 0, 7)
        self.seed.int(1, 0, 7).int(0, 0, 7)  # the second value, unused with one
        self.seed.int(1, 0, 1).int(3, 0, 5).bool(False)  # one timestamp, after the id
        self.end(replies)

    def fetch(self):
        self.kind(13)
        self.buffer((9, 1, 1, 4))
        self.end()

    def give_back(self, pick, edit, fields=(9, 1, 1, 4)):
        """Gives back in-flight buffer `pick` as the camera changed it, with the record `fields`."""
        self.kind(14)
        self.buffer(fields)
        self.seed.int(edit, 0, 3)
        self.end(pick=pick)

    def deliver(self):
        self.kind(15)
        self.seed.int(0, -2, 2)
        self.buffer((9, 1, 1, 4))
        self.end()

    def delete(self):
        self.kind(1)
        self.end()

    def write(self, name):
        write("fuzz_sequences", name, self.seed.data())


def sequences(name, burst, frames, fail_submit=False):
    run = Sequence()
    run.create(burst)
    run.set_callbacks(0)
    for frame in range(frames):
        run.process((frame, frame + 1, TS_POOL[frame % 3], 0))
        refuse = fail_submit and frame == frames - 1
        run.add_result(frame, TS_POOL[frame % 3], replies=[(4, 0)] if refuse else [])
    for _ in range(frames):
        run.fetch()
        run.give_back(0, 0)
        run.deliver()
    run.delete()
    run.write(name)


sequences("burst_of_one", 1, 1)
sequences("burst_of_two", 2, 2)
sequences("refused_submission", 1, 2, fail_submit=True)

# A host buffer equal to the empty buffer is a real input: its give-back returns it.
run = Sequence()
run.create(1)
run.set_callbacks(0)
run.process(TWIN)
run.add_result(1, recent=0)
run.fetch()
run.give_back(0, AS_FETCHED)
run.deliver()
run.delete()
run.write("empty_buffer_twin")

# The camera gives a real identity-0 input back with every other byte as in the empty buffer:
# it is still that input, and it goes back.
run = Sequence()
run.create(1)
run.set_callbacks(0)
run.process((5, 0, 1, 0))
run.add_result(1, recent=0)
run.fetch()
run.give_back(-1, 0, TWIN)
run.deliver()
run.delete()
run.write("input_given_back_as_the_empty_buffer")

# A request out at Delete fetches the empty buffer after the next Create; a real input with
# identity 0 follows. The camera gives the empty buffer back with a release fence: nothing goes
# back; then the real input, which goes back.
run = Sequence()
run.create(1)
run.set_callbacks(0)
run.process((5, 0, 1, 0))
run.add_result(1, recent=0)
run.delete()
run.create(1)
run.fetch()
run.process((6, 0, 2, 0))
run.add_result(2, recent=0)
run.fetch()
run.give_back(0, FENCE)
run.give_back(0, AS_FETCHED)
run.deliver()
run.delete()
run.write("empty_buffer_fenced_then_identity_0")

# The same buffer handed over twice before its result: it goes back once, at its give-back.
run = Sequence()
run.create(1)
run.set_callbacks(0)
run.process((5, 5, 2, 0))
run.process(again=0)
run.add_result(1, recent=0)
run.fetch()
run.give_back(0, FENCE)
run.deliver()
run.delete()
run.write("same_buffer_twice")

# Two inputs out at once, given back in the other order with their timestamps, streams and
# fences changed.
run = Sequence()
run.create(2)
run.set_callbacks(0)
for frame, stamp in ((1, 1), (2, 2)):
    run.process((frame, frame, stamp, 0))
    run.add_result(frame, recent=0)
run.fetch()
run.deliver()  # the first output submits the second frame
run.fetch()
run.give_back(1, TIMESTAMP_AND_STREAM, (9, 1, 3, 2))
run.give_back(0, FENCE)
run.deliver()
run.delete()
run.write("give_backs_changed_by_the_camera")
