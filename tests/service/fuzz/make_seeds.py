#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_submit: SUBMIT request bodies (docs/protocol.md) for the tables the
fuzz target creates. Run from this folder; the seeds are kept in the repository."""
import os
import struct


class Tag:
    def __init__(self, tag, item):
        self.tag, self.item = tag, item


class Str8:  # an 8-bit string (tag 47001)
    def __init__(self, data):
        self.data = data


class Currency:  # ten-thousandths
    def __init__(self, mantissa):
        self.mantissa = mantissa


class Seconds:  # a date-time, seconds since 1970
    def __init__(self, s):
        self.s = s


def head(major, n):
    if n < 24:
        return bytes([major << 5 | n])
    for extra, fmt in ((24, '>B'), (25, '>H'), (26, '>I'), (27, '>Q')):
        if n < 1 << (8 * struct.calcsize(fmt)):
            return bytes([major << 5 | extra]) + struct.pack(fmt, n)
    raise ValueError(n)


def enc(v):
    if v is None:
        return b'\xf6'
    if v is True:
        return b'\xf5'
    if v is False:
        return b'\xf4'
    if isinstance(v, int):
        return head(0, v) if v >= 0 else head(1, -1 - v)
    if isinstance(v, float):
        return b'\xfb' + struct.pack('>d', v)
    if isinstance(v, str):
        b = v.encode('utf-8')
        return head(3, len(b)) + b
    if isinstance(v, bytes):
        return head(2, len(v)) + v
    if isinstance(v, Str8):
        return head(6, 47001) + enc(v.data)
    if isinstance(v, Currency):
        return head(6, 4) + enc([-4, v.mantissa])
    if isinstance(v, Seconds):
        return head(6, 1) + enc(v.s)
    if isinstance(v, Tag):
        return head(6, v.tag) + enc(v.item)
    if isinstance(v, list):
        return head(4, len(v)) + b''.join(enc(x) for x in v)
    if isinstance(v, dict):
        return head(5, len(v)) + b''.join(enc(k) + enc(x) for k, x in v.items())
    raise TypeError(v)


def delta(columns, changes):
    """columns: [(name, type code)]; changes: ('ins', {i: v}) | ('mod', [orig], {i: v}) | ('del', [orig])."""
    cols = [[name, code, 0, False] for name, code in columns]
    items = []
    for ch in changes:
        if ch[0] == 'ins':
            items.append([0, [], ch[1]])
        elif ch[0] == 'mod':
            items.append([1, ch[1], ch[2]])
        else:
            items.append([2, ch[1], {}])
    return Tag(47004, [cols, items])


def submit(table, keys, d):
    return enc({'function': 'SUBMIT', 'params': {'TBNAME': table, 'KEYFIELDS': keys, 'Delta': d}})


STUDENT = [('_id', 24), ('KSH', 24), ('XM', 24), ('score', 6), ('n', 3), ('photo', 15), ('calc', 24)]
KEYED = [('a', 0), ('b', 24), ('c', 6), ('Dd', 0)]
LOOSE = [('_id', 24), ('x', 3), ('Y', 24)]
BARE = [('p', 3), ('q', 24)]
SCOPED = [('_id', 24), ('school', 24), ('v', 3)]

SEEDS = {
    # The client's usual record: a new pupil, a changed name, a removed pupil; a calculated column.
    'students': submit('zxxsxx', '', delta(STUDENT, [
        ('ins', {0: 'p9', 1: '2024009', 2: '𪚥', 3: 91.0, 4: 9, 5: b'\x89PNG', 6: None}),
        ('mod', ['p1', '2024001', '张三', 88.5, 1, b'\xff\x00', '一'], {2: '张三丰'}),
        ('del', ['p3', '2024003', '刘䶮', 70.0, None, b'', None]),
    ])),
    'students-case': submit('ZXXSXX', 'ksh', delta(STUDENT, [
        ('mod', ['p2', '2024002', "O'Neil 王", None, 2, None, None], {3: Currency(125000), 4: True}),
    ])),
    'students-missing-row': submit('zxxsxx', '', delta(STUDENT, [
        ('ins', {0: 'p8', 1: '2024008'}),
        ('del', ['nobody', '0', '', None, None, None, None]),
    ])),
    'keyed': submit('keyed', '', delta(KEYED, [
        ('ins', {0: 3, 1: 'w', 2: Currency(-5000), 3: Seconds(1718000000)}),
        ('mod', [1, 'x', 1.5, b'\x00'], {2: 9, 3: Str8(b'\xe4\xb8\x80')}),
        ('del', [2, 'y', None, 'text']),
        ('mod', [None, 'x', 0, 7], {0: 4.0}),
    ])),
    'keyed-duplicate-key': submit('keyed', '', delta(KEYED, [
        ('ins', {0: 9, 1: 'q'}),
        ('mod', [2, 'z', 3, None], {0: 1, 1: 'x'}),
    ])),
    'loose-by-id': submit('loose', '', delta(LOOSE, [
        ('mod', ['id1', 10, 'A'], {1: 11, 2: None}),
        ('del', ['id2', 10, 'A']),
        ('ins', {0: 'id5', 2: b'blob'}),
    ])),
    'loose-twins': submit('loose', 'x;Y', delta(LOOSE, [
        ('ins', {0: 'id6', 1: 6}),
        ('mod', ['id1', 10, 'A'], {2: 'B'}),
    ])),
    'loose-keyfields': submit('loose', ' Y , x ', delta(LOOSE, [
        ('mod', ['id3', None, 2.5], {1: -1}),
    ])),
    'bare-all-values': submit('bare', '', delta(BARE, [
        ('del', [2, None]),
        ('mod', [1.0, 'b'], {1: 'c'}),
        ('ins', {}),
    ])),
    'bare-twins': submit('bare', '', delta(BARE, [
        ('ins', {0: 7, 1: 'z'}),
        ('del', [1, 'a']),
    ])),
    # Changed as a signed-in school: only the school's own rows can be found, none can be added.
    'scoped-own-row': submit('scoped', '', delta(SCOPED, [
        ('mod', ['s1', '65010201', 1], {2: 10}),
        ('del', ['s1', '65010201', 10]),
    ])),
    'scoped-other-school': submit('scoped', '', delta(SCOPED, [
        ('mod', ['s2', '65010202', 2], {2: 20}),
    ])),
    'scoped-insert': submit('scoped', '', delta(SCOPED, [('ins', {0: 's9', 1: '65010201'})])),
    'no-such-table': submit('absent', '', delta(BARE, [('ins', {0: 1})])),
    'unknown-column': submit('bare', '', delta(BARE + [('r', 24)], [
        ('ins', {0: 1, 2: None}),
        ('mod', [2, None, None], {2: 'x'}),
    ])),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'seeds')
os.makedirs(here, exist_ok=True)
for name, body in SEEDS.items():
    with open(os.path.join(here, name + '.cbor'), 'wb') as f:
        f.write(body)
