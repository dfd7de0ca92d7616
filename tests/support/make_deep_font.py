#!/usr/bin/env python3
"""Writes SonavelDeep.ttf: a tiny TrueType font for tests whose lines are
far deeper than common fonts' (ascent 1.0 em, descent 0.55 em), so rows
sized for a usual font cut its text. Its glyphs are plain boxes: x-height
boxes for lower case, taller ones for capitals, digits and ascenders, and
boxes reaching down to the descent for g, j, p, q, y and the comma. Made
by this script alone; no other font's data is in it. Public domain (CC0).

    python3 make_deep_font.py out.ttf
"""
import struct
import sys

UPM = 1000
ASCENT = 1000
DESCENT = 550
ADVANCE = 600


def box_for(ch):
    if ch == ' ':
        return None
    if ch in 'gjpqy,;':
        return (80, -DESCENT + 20, 520, 500 if ch not in ',;' else 120)
    if ch in 'bdfhklt' or ch.isupper() or ch.isdigit() or ch in '()[]{}|/\\!?"\'#$%&@':
        return (80, 0, 520, 760)
    if ch in '.:':
        return (220, 0, 380, 120)
    if ch in '-_':
        return (80, 260, 520, 340) if ch == '-' else (0, -120, 600, -60)
    if ch == '\u2026':
        return (40, 0, 560, 120)
    return (80, 0, 520, 500)


chars = [chr(c) for c in range(32, 127)] + ['\u2026']
# Glyph 0 is .notdef (a box), then one glyph per character.
glyphs = [(80, 0, 520, 760)] + [box_for(c) for c in chars]


def glyph_data(box):
    if box is None:
        return b''
    x0, y0, x1, y1 = box
    # One closed contour, four on-curve points, clockwise.
    pts = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    data = struct.pack('>hhhhh', 1, x0, y0, x1, y1)
    data += struct.pack('>H', 3)  # end point of contour 0
    data += struct.pack('>H', 0)  # no instructions
    data += bytes([0x01] * 4)  # on-curve, coordinates as words
    prev = 0
    for x, _ in pts:
        data += struct.pack('>h', x - prev)
        prev = x
    prev = 0
    for _, y in pts:
        data += struct.pack('>h', y - prev)
        prev = y
    if len(data) % 2:
        data += b'\0'
    return data


glyf = b''
loca = []
for box in glyphs:
    loca.append(len(glyf))
    glyf += glyph_data(box)
loca.append(len(glyf))
while len(glyf) % 4:
    glyf += b'\0'
loca_table = b''.join(struct.pack('>I', o) for o in loca)
n = len(glyphs)

head = struct.pack('>IIIIHHqqhhhhHHhhh', 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, UPM, 0, 0,
                   0, -DESCENT, ADVANCE, ASCENT, 0, 8, 2, 1, 0)
hhea = struct.pack('>IhhhHhhhhhhhhhhhH', 0x00010000, ASCENT, -DESCENT, 0, ADVANCE, 0, 0, ADVANCE, 1, 0, 0,
                   0, 0, 0, 0, 0, n)
hmtx = b''.join(struct.pack('>Hh', ADVANCE, (b[0] if b else 0)) for b in glyphs)
maxp = struct.pack('>IHHHHHHHHHHHHHH', 0x00010000, n, 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
post = struct.pack('>IIhhIIIII', 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)

os2 = struct.pack('>HhHHHhhhhhhhhhhh', 4, ADVANCE, 400, 5, 0, 650, 600, 0, 75, 650, 600, 0, 350, 50, 260, 0)
os2 += bytes(10)  # panose
os2 += struct.pack('>IIII', 1, 0, 0, 0)  # Basic Latin
os2 += b'NONE'
os2 += struct.pack('>HHH', 0x0040, 32, 0x2026)
os2 += struct.pack('>hhhHH', ASCENT, -DESCENT, 0, ASCENT, DESCENT)
os2 += struct.pack('>II', 1, 0)
os2 += struct.pack('>hhHHH', 500, 760, 0, 32, 0)

# cmap format 4: one segment per run of consecutive codes, then the end.
codes = [ord(c) for c in chars]
segments = []
start = codes[0]
prev = start
first_glyph = 1
for i, c in enumerate(codes[1:], 1):
    if c != prev + 1:
        segments.append((start, prev, first_glyph))
        start = c
        first_glyph = i + 1
    prev = c
segments.append((start, prev, first_glyph))
segments.append((0xFFFF, 0xFFFF, 0))
seg_x2 = len(segments) * 2
search = 2
while search * 2 <= len(segments):
    search *= 2
entry_selector = search.bit_length() - 1
search *= 2
sub = struct.pack('>HHHH', seg_x2, search, entry_selector, seg_x2 - search)
sub += b''.join(struct.pack('>H', e) for _, e, _ in segments) + b'\0\0'
sub += b''.join(struct.pack('>H', s) for s, _, _ in segments)
sub += b''.join(struct.pack('>H', (g - s) % 0x10000) for s, _, g in segments)  # idDelta
sub += b''.join(struct.pack('>H', 0) for _ in segments)
fmt4 = struct.pack('>HHH', 4, 6 + len(sub), 0) + sub
cmap = struct.pack('>HHHHI', 0, 1, 3, 1, 12) + fmt4

names = {1: 'Sonavel Deep Test', 2: 'Regular', 3: 'Sonavel Deep Test Regular', 4: 'Sonavel Deep Test',
         5: 'Version 1.0', 6: 'SonavelDeepTest-Regular'}
records = b''
strings = b''
for nid, text in sorted(names.items()):
    data = text.encode('utf-16-be')
    records += struct.pack('>HHHHHH', 3, 1, 0x0409, nid, len(data), len(strings))
    strings += data
name = struct.pack('>HHH', 0, len(names), 6 + len(records)) + records + strings

tables = {b'OS/2': os2, b'cmap': cmap, b'glyf': glyf, b'head': head, b'hhea': hhea, b'hmtx': hmtx,
          b'loca': loca_table, b'maxp': maxp, b'name': name, b'post': post}


def checksum(data):
    data += b'\0' * (-len(data) % 4)
    return sum(struct.unpack('>%dI' % (len(data) // 4), data)) & 0xFFFFFFFF


count = len(tables)
power = 1
while power * 2 <= count:
    power *= 2
header = struct.pack('>IHHHH', 0x00010000, count, power * 16, power.bit_length() - 1, count * 16 - power * 16)
offset = 12 + 16 * count
directory = b''
body = b''
for tag in sorted(tables):
    data = tables[tag]
    directory += struct.pack('>4sIII', tag, checksum(data), offset + len(body), len(data))
    body += data + b'\0' * (-len(data) % 4)
font = bytearray(header + directory + body)
# head.checkSumAdjustment makes the whole file sum to 0xB1B0AFBA.
head_offset = offset + body.index(head)
struct.pack_into('>I', font, head_offset + 8, (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)
with open(sys.argv[1], 'wb') as out:
    out.write(font)
