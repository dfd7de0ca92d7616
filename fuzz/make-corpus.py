#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: tiny files, the audio made by
sox, the chunks, tags and documents sox does not write built here.

    fuzz/make-corpus.py            # rewrites fuzz/<area>/corpus/<target>/

Each corpus is replaced whole, so the output depends only on this script and
the sox version."""

import os
import plistlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import datetime

ROOT = os.path.dirname(os.path.abspath(__file__))


def sox(*args, kind):
    """Audio from sox's synthesizer: a few milliseconds, so files stay tiny."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, 'out.' + kind)
        subprocess.run(['sox', '-R', '-n', '--comment', '', *args, path, 'synth', '0.002', 'sine', '440'],
                       check=True, stderr=subprocess.DEVNULL)
        with open(path, 'rb') as f:
            return f.read()


def corpus(area, target, files):
    folder = os.path.join(ROOT, area, 'corpus', target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in files.items():
        if isinstance(data, str):
            data = data.encode('utf-8')
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


# ---- RIFF / WAVE ---------------------------------------------------------------

def chunk(ident, payload):
    pad = b'\0' if len(payload) % 2 else b''
    return ident + struct.pack('<I', len(payload)) + payload + pad


def riff_chunks(wav):
    """The chunks of a RIFF file as (id, payload) pairs."""
    out, p = [], 12
    while p + 8 <= len(wav):
        ident, size = wav[p:p + 4], struct.unpack('<I', wav[p + 4:p + 8])[0]
        out.append((ident, wav[p + 8:p + 8 + size]))
        p += 8 + size + (size & 1)
    return out


def riff(chunks):
    body = b'WAVE' + b''.join(chunk(i, d) for i, d in chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body


def id3_tag(version=3):
    def frame(ident, payload):
        if version == 2:
            return ident[:3] + struct.pack('>I', len(payload))[1:] + payload
        size = len(payload)
        if version == 4:  # synchsafe sizes
            size = ((size & 0x7f) | ((size & 0x3f80) << 1) | ((size & 0x1fc000) << 2))
        return ident + struct.pack('>I', size) + b'\0\0' + payload
    if version == 2:
        frames = frame(b'TT2', b'\0Song') + frame(b'TP1', b'\0Artist') + frame(b'COM', b'\0eng\0note')
    else:
        frames = (frame(b'TIT2', b'\x03Song \xe2\x99\xaa') + frame(b'TPE1', b'\x01\xff\xfeA\0r\0t\0') +
                  frame(b'TRCK', b'\x00' + b'3/12') + frame(b'TCON', b'\x00(17)Rock') +
                  frame(b'COMM', b'\x00eng\x00a comment') + frame(b'TXXX', b'\x00key\x00value') +
                  frame(b'APIC', b'\x00image/png\x00\x03\x00\x89PNG') + frame(b'USLT', b'\x00eng\x00words'))
        if version == 4:
            frames += frame(b'TDRC', b'\x032024-05-01') + frame(b'TBPM', b'\x00120')
        else:
            frames += frame(b'TYER', b'\x002024')
    n = len(frames)
    synchsafe = bytes([(n >> 21) & 0x7f, (n >> 14) & 0x7f, (n >> 7) & 0x7f, n & 0x7f])
    return b'ID3' + bytes([version, 0, 0]) + synchsafe + frames


def ape_tag(with_header=False):
    items = [(b'Title', b'Song', 0), (b'Artist', b'Artist', 0), (b'Track', b'3/12', 0),
             (b'Year', b'2024', 0), (b'Cover Art (Front)', b'front.png\0\x89PNG', 2), (b'Comment', b'a\0b', 0)]
    body = b''.join(struct.pack('<II', len(v), flags << 1) + k + b'\0' + v for k, v, flags in items)
    size = len(body) + 32

    def block(flags):
        return b'APETAGEX' + struct.pack('<IIII', 2000, size, len(items), flags) + b'\0' * 8
    header = block(0xA0000000) if with_header else b''
    return header + body + block(0x80000000 if with_header else 0)


IXML = '''<?xml version="1.0" encoding="UTF-8"?>
<BWFXML><IXML_VERSION>2.0</IXML_VERSION><PROJECT>Song</PROJECT><SCENE>1A</SCENE><TAKE>3</TAKE>
<TAPE>T1</TAPE><NOTE>a &amp; b</NOTE><CIRCLED>TRUE</CIRCLED><FILE_UID>X1</FILE_UID>
<SPEED><NOTE>x</NOTE><TIMECODE_RATE>25/1</TIMECODE_RATE><TIMECODE_FLAG>NDF</TIMECODE_FLAG></SPEED>
<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><INTERLEAVE_INDEX>1</INTERLEAVE_INDEX><NAME>L</NAME></TRACK>
<TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><INTERLEAVE_INDEX>2</INTERLEAVE_INDEX><NAME>R</NAME></TRACK></TRACK_LIST>
<SYNC_POINT_LIST><SYNC_POINT_COUNT>1</SYNC_POINT_COUNT><SYNC_POINT><SYNC_POINT_TYPE>RELATIVE</SYNC_POINT_TYPE>
<SYNC_POINT_FUNCTION>SLATE_GENERIC</SYNC_POINT_FUNCTION><SYNC_POINT_COMMENT>clap</SYNC_POINT_COMMENT>
<SYNC_POINT_LOW>24</SYNC_POINT_LOW><SYNC_POINT_HIGH>0</SYNC_POINT_HIGH><SYNC_POINT_EVENT_DURATION>0</SYNC_POINT_EVENT_DURATION></SYNC_POINT></SYNC_POINT_LIST>
<BEXT><BWF_DESCRIPTION>desc</BWF_DESCRIPTION><BWF_ORIGINATOR>me</BWF_ORIGINATOR><BWF_TIME_REFERENCE_LOW>48000</BWF_TIME_REFERENCE_LOW>
<BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH></BEXT><HISTORY><ORIGINAL_FILENAME>a.wav</ORIGINAL_FILENAME></HISTORY>
<USER>free text</USER><STEINBERG><ATTR_LIST><ATTR><NAME>x</NAME></ATTR></ATTR_LIST></STEINBERG></BWFXML>
'''


def bext():
    fields = (b'description'.ljust(256, b'\0') + b'originator'.ljust(32, b'\0') + b'ref'.ljust(32, b'\0') +
              b'2024-05-01' + b'12:00:00' + struct.pack('<IIH', 48000, 0, 1) + b'\0' * 64 + b'\0' * 190)
    return fields + b'A=PCM,F=48000\r\n'


def adtl():
    return b'adtl' + (chunk(b'labl', struct.pack('<I', 1) + b'Intro\0') + chunk(b'note', struct.pack('<I', 1) + b'n\0') +
                      chunk(b'ltxt', struct.pack('<IIIHHHH', 2, 20, 0x72676e20, 0, 0, 0, 0) + b'Region\0') +
                      chunk(b'labl', struct.pack('<I', 2) + b'Song\0'))


def cue(points):
    return struct.pack('<I', len(points)) + b''.join(
        struct.pack('<II4sIII', ident, position, b'data', 0, 0, position) for ident, position in points)


def wave_corpus():
    plain = {
        'pcm8-mono.wav': sox('-r', '8000', '-b', '8', '-c', '1', '-e', 'unsigned-integer', kind='wav'),
        'pcm16-stereo.wav': sox('-r', '44100', '-b', '16', '-c', '2', kind='wav'),
        'pcm24-mono.wav': sox('-r', '48000', '-b', '24', '-c', '1', kind='wav'),
        'pcm32-quad.wav': sox('-r', '8000', '-b', '32', '-c', '4', kind='wav'),
        'float32.wav': sox('-r', '8000', '-b', '32', '-e', 'floating-point', '-c', '2', kind='wav'),
        'float64.wav': sox('-r', '8000', '-b', '64', '-e', 'floating-point', '-c', '1', kind='wav'),
        'ulaw.wav': sox('-r', '8000', '-e', 'u-law', '-c', '1', kind='wav'),
        'alaw.wav': sox('-r', '8000', '-e', 'a-law', '-c', '2', kind='wav'),
        'ima-adpcm.wav': sox('-r', '8000', '-e', 'ima-adpcm', '-c', '1', kind='wav'),
    }
    base = riff_chunks(plain['pcm16-stereo.wav'])
    fmt = [c for c in base if c[0] == b'fmt ']
    data = [c for c in base if c[0] == b'data']
    info = (b'LIST', b'INFO' + chunk(b'INAM', b'Song\0') + chunk(b'IART', b'Artist\0') + chunk(b'ICMT', b'odd\0\0'))
    smpl = struct.pack('<9I', 0, 0, 22675, 60, 0, 0, 0, 1, 0) + struct.pack('<6I', 1, 0, 4, 40, 0, 0)
    inst = struct.pack('<bbbbbbb', 60, 0, 0, 0, 127, 1, 127)
    acid = struct.pack('<IHHfIHHf', 1, 60, 0x8000, 0.0, 4, 4, 4, 120.0)
    labelled = riff(fmt + [(b'cue ', cue([(1, 4), (2, 20)])), (b'LIST', adtl()), info, (b'bext', bext()),
                           (b'iXML', IXML.encode()), (b'id3 ', id3_tag(3)), (b'smpl', smpl), (b'inst', inst),
                           (b'acid', acid), (b'JUNK', b'\0' * 3)] + data)
    # A recording whose sizes were never written: RIFF and data say 0.
    interrupted = bytearray(riff(fmt + data))
    interrupted[4:8] = b'\0\0\0\0'
    p = interrupted.find(b'data')
    interrupted[p + 4:p + 8] = b'\0\0\0\0'
    files = dict(plain)
    files['labelled.wav'] = labelled
    files['interrupted.wav'] = bytes(interrupted)
    files['tag-id3v24.wav'] = riff(fmt + data + [(b'ID3 ', id3_tag(4))])
    corpus('wave', 'fuzz_wave', files)


# ---- Wave64 --------------------------------------------------------------------

AUDIO_TAIL = b'\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a'
GUIDS = {
    'riff': b'riff' + b'\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00',
    'wave': b'wave' + AUDIO_TAIL, 'fmt': b'fmt ' + AUDIO_TAIL, 'data': b'data' + AUDIO_TAIL,
    'bext': b'bext' + AUDIO_TAIL, 'ixml': b'iXML' + AUDIO_TAIL,
    'marker': struct.pack('>I', 0x5662f7ab) + b'\x2d\x39\xd2\x11\x86\xc7\x00\xc0\x4f\x8e\xdb\x8a',
    'summary': struct.pack('>I', 0xbc945f92) + b'\x5a\x52\xd2\x11\x86\xdc\x00\xc0\x4f\x8e\xdb\x8a',
}


def w64_chunks(w64):
    out, p = [], 40
    while p + 24 <= len(w64):
        guid, size = w64[p:p + 16], struct.unpack('<Q', w64[p + 16:p + 24])[0]
        if size < 24:
            break
        out.append((guid, w64[p + 24:p + size]))
        p += (size + 7) // 8 * 8
    return out


def w64(chunks):
    def one(guid, payload):
        size = 24 + len(payload)
        return guid + struct.pack('<Q', size) + payload + b'\0' * (-size % 8)
    body = GUIDS['wave'] + b''.join(one(g, d) for g, d in chunks)
    return GUIDS['riff'] + struct.pack('<Q', 24 + len(body)) + body


def w64_corpus():
    plain = {
        'pcm8-mono.w64': sox('-r', '8000', '-b', '8', '-c', '1', '-e', 'unsigned-integer', kind='w64'),
        'pcm16-stereo.w64': sox('-r', '44100', '-b', '16', '-c', '2', kind='w64'),
        'pcm24-mono.w64': sox('-r', '48000', '-b', '24', '-c', '1', kind='w64'),
        'float32.w64': sox('-r', '8000', '-b', '32', '-e', 'floating-point', '-c', '2', kind='w64'),
        'ulaw.w64': sox('-r', '8000', '-e', 'u-law', '-c', '1', kind='w64'),
    }
    base = w64_chunks(plain['pcm16-stereo.w64'])
    fmt = [c for c in base if c[0] == GUIDS['fmt']]
    data = [c for c in base if c[0] == GUIDS['data']]
    name = 'Intro'.encode('utf-16-le')
    markers = struct.pack('<I', 2) + b''.join(
        struct.pack('<IIqqII', ident, 0, position, frames, len(name), 0) + name
        for ident, position, frames in [(1, 4, -1), (2, 10, 20)])
    title = 'Song'.encode('utf-16-le')
    summary = struct.pack('<I', 1) + b'INAM' + struct.pack('<I', len(title)) + title
    files = dict(plain)
    files['labelled.w64'] = w64(fmt + [(GUIDS['marker'], markers), (GUIDS['summary'], summary), (GUIDS['bext'], bext()),
                                       (GUIDS['ixml'], IXML.encode())] + data)
    corpus('wave', 'fuzz_wav64', files)


# ---- AU, VOX, chunk walker --------------------------------------------------------

def au_corpus():
    files = {}
    for name, args in [('ulaw', ['-e', 'u-law', '-c', '1']), ('alaw', ['-e', 'a-law', '-c', '1']),
                       ('pcm8', ['-b', '8', '-e', 'signed-integer', '-c', '1']), ('pcm16-stereo', ['-b', '16', '-c', '2']),
                       ('pcm24', ['-b', '24', '-c', '1']), ('pcm32', ['-b', '32', '-c', '1']),
                       ('float', ['-b', '32', '-e', 'floating-point', '-c', '2']),
                       ('double', ['-b', '64', '-e', 'floating-point', '-c', '1'])]:
        data = sox('-r', '8000', *args, kind='au')
        files[name + '.snd-body'] = data[4:]  # the target puts the ".snd" magic back
    # An annotation in the header, and a data size of "unknown" (all ones).
    body = files['pcm16-stereo.snd-body']
    offset = struct.unpack('>I', body[:4])[0]
    files['annotated.snd-body'] = struct.pack('>I', offset + 8) + body[4:20] + b'note\0\0\0\0' + body[20:]
    unknown = bytearray(files['ulaw.snd-body'])
    unknown[4:8] = b'\xff\xff\xff\xff'
    files['unknown-size.snd-body'] = bytes(unknown)
    corpus('files', 'fuzz_au_reader', files)
    corpus('files', 'fuzz_vox_reader', {'adpcm.vox': sox('-r', '8000', '-c', '1', kind='vox')})
    walker = {
        'wave.wav': open(os.path.join(ROOT, 'wave', 'corpus', 'fuzz_wave', 'labelled.wav'), 'rb').read(),
        'wave64.w64': open(os.path.join(ROOT, 'wave', 'corpus', 'fuzz_wav64', 'labelled.w64'), 'rb').read(),
        'aiff.aiff': sox('-r', '8000', '-b', '16', '-c', '1', kind='aiff'),
        'aifc.aifc': sox('-r', '8000', '-e', 'floating-point', '-b', '32', '-c', '1', kind='aifc'),
        'caf.caf': sox('-r', '8000', '-b', '16', '-c', '1', kind='caf'),
    }
    corpus('files', 'fuzz_chunk_walker', walker)


# ---- AIFF and Sound Designer ----------------------------------------------------

def be_chunk(ident, payload):
    pad = b'\0' if len(payload) % 2 else b''
    return ident + struct.pack('>I', len(payload)) + payload + pad


def aiff_chunks(data):
    out, p = [], 12
    while p + 8 <= len(data):
        ident, size = data[p:p + 4], struct.unpack('>I', data[p + 4:p + 8])[0]
        out.append((ident, data[p + 8:p + 8 + size]))
        p += 8 + size + (size & 1)
    return out


def aiff_body(form, chunks):
    """An AIFF file without its leading "FORM", which the target puts back."""
    body = form + b''.join(be_chunk(i, d) for i, d in chunks)
    return struct.pack('>I', len(body)) + body


def pascal(text, even=True):
    s = bytes([len(text)]) + text
    return s + b'\0' if even and len(s) % 2 else s


def comm(channels, frames, bits, rate_bytes, compression=None):
    c = struct.pack('>hIh', channels, frames, bits) + rate_bytes
    if compression:
        c += compression + pascal(b'x')
    return c


def aiff_corpus():
    stereo = aiff_chunks(sox('-r', '8000', '-b', '16', '-c', '2', kind='aiff'))
    common = dict(stereo)[b'COMM']
    ssnd = dict(stereo)[b'SSND']
    rate = common[8:18]
    files = {}
    for name, args in [('pcm8-mono', ['-b', '8', '-c', '1']), ('pcm24-mono', ['-b', '24', '-c', '1']),
                       ('pcm32-stereo', ['-b', '32', '-c', '2'])]:
        files[name + '.aiff-body'] = sox('-r', '8000', *args, kind='aiff')[4:]
    for name, args in [('float32', ['-e', 'floating-point', '-b', '32']), ('float64', ['-e', 'floating-point', '-b', '64'])]:
        files[name + '.aifc-body'] = sox('-r', '8000', '-c', '1', *args, kind='aifc')[4:]
    # Little-endian 16-bit and G.711, whose COMM sox does not write.
    frames = struct.unpack('>I', common[2:6])[0]
    swapped = ssnd[:8] + b''.join(ssnd[i + 1:i + 2] + ssnd[i:i + 1] for i in range(8, len(ssnd) - 1, 2))
    files['sowt.aifc-body'] = aiff_body(b'AIFC', [(b'FVER', struct.pack('>I', 0xA2805140)),
                                                   (b'COMM', comm(2, frames, 16, rate, b'sowt')), (b'SSND', swapped)])
    g711 = ssnd[:8] + bytes(range(0, 256, 8))
    files['ulaw.aifc-body'] = aiff_body(b'AIFC', [(b'COMM', comm(1, 32, 16, rate, b'ulaw')), (b'SSND', g711)])
    files['alaw.aifc-body'] = aiff_body(b'AIFC', [(b'COMM', comm(2, 16, 8, rate, b'alaw')), (b'SSND', g711)])

    # Every label and metadata chunk the reader knows, around the stereo audio.
    markers = [(1, 0, b'Loop'), (2, 8, b'Loop'), (3, 2, b'Verse'), (4, 12, b'Verse'), (5, 4, b'Tail'), (6, 14, b''),
               (7, 6, b'Hit')]
    mark = struct.pack('>h', len(markers)) + b''.join(struct.pack('>hI', i, at) + pascal(n) for i, at, n in markers)
    inst = struct.pack('>bbbbbbh', 60, -3, 0, 127, 1, 127, -6) + struct.pack('>hhh', 1, 1, 2) + struct.pack('>hhh', 2, 5, 6)
    appl = b'qbRL' + struct.pack('>h', 1) + struct.pack('>h', 1) + pascal(b'Verse', False) + struct.pack('>hh', 3, 4) + b'\0' * 8
    region = b'\0' * 12 + struct.pack('>qq', 3, 11) + b'\0' * 24 + pascal(b'Chorus')
    regn = struct.pack('>q', 1) + region.ljust(88, b'\0')
    basc = struct.pack('>Iihhhhh', 1, 8, 50, 2, 3, 4, 2) + b'\0' * 66
    trns = struct.pack('>hhhhI', 1, 50, 16, 0, 0) + b'\0' * 60 + struct.pack('>i', 2) + b''.join(
        struct.pack('>hhi', 1, 0, at) + b'\0' * 16 for at in (3, 9))
    field = lambda t: t.ljust(50, b'\0')
    cate = struct.pack('>I', 1) + field(b'Drums') + field(b'Kick') + field(b'Rock') + b'\0' * 66 + struct.pack(
        '>h', 2) + field(b'Dry') + field(b'Loud')
    coll = struct.pack('>I', 1) + field(b'Set') + field(b'Night')
    comt = struct.pack('>hIhh', 1, 0, 0, 7) + b'note \xc3\xa9'
    labelled = [(b'COMM', common), (b'MARK', mark), (b'INST', inst), (b'APPL', appl), (b'regn', regn), (b'basc', basc),
                (b'trns', trns), (b'cate', cate), (b'coll', coll), (b'NAME', b'Song'), (b'(c) ', b'2024 Me'),
                (b'AUTH', b'Author'), (b'ANNO', b'annotation'), (b'COMT', comt), (b'iXML', IXML.encode()),
                (b'ID3 ', id3_tag(3)), (b'SSND', ssnd)]
    files['labelled.aiff-body'] = aiff_body(b'AIFF', labelled)
    files['labelled.aifc-body'] = aiff_body(b'AIFC', [(b'FVER', struct.pack('>I', 0xA2805140))] + labelled)
    corpus('files', 'fuzz_aiff', files)


def sine16(frames, channels=1):
    return b''.join(struct.pack('>h', int(8000 * ((i * 7 + c * 3) % 17 - 8) / 8)) for i in range(frames)
                    for c in range(channels))


def sd1_corpus():
    def header(rate, bits, size, markers=(), loops=()):
        h = struct.pack('>hh', 1336, 32) + b'\0' * 180 + struct.pack('>i', size) + b'\0' * 160
        for i in range(10):
            if i < len(markers):
                at, name = markers[i]
                h += b'\0\0' + struct.pack('>i', at) + bytes([len(name)]) + name.ljust(33, b'\0')
            else:
                h += b'\1' + b'\0' * 39
        first = loops[0] if loops else (-1, -1, 1)
        second = loops[1] if len(loops) > 1 else (-1, -1, 1)
        h += struct.pack('>iii', 0, first[0], first[1]) + b'\0' * 260
        h += struct.pack('>iih', rate, 1000000 // rate, bits) + b'\0' * 294
        h += struct.pack('>iibbh', second[0], second[1], first[2], second[2], 0)
        assert len(h) == 1336
        return h[2:]  # the target puts the size back
    audio = sine16(24)
    corpus('files', 'fuzz_sd1', {
        'labelled.sd1-body': header(8000, 16, len(audio), [(4, b'Start'), (20, b''), (46, b'Near end')],
                                    [(2, 30, 1), (10, 40, 2)]) + audio,
        'pcm8.sd1-body': header(22050, 8, 16, [(3, b'M')]) + bytes(range(16)),
        'pcm24.sd1-body': header(44100, 24, 30) + bytes(range(30)),
        'pcm32-short.sd1-body': header(48000, 32, 4096) + bytes(range(12)),
    })


def resource_fork(resources):
    data, offsets = b'', []
    for _, _, payload in resources:
        offsets.append(len(data))
        data += struct.pack('>I', len(payload)) + payload
    types = []
    for i, (kind, _, _) in enumerate(resources):
        if not types or types[-1][0] != kind:
            types.append((kind, []))
        types[-1][1].append(i)
    type_list = 2 + 8 * len(types)
    rmap = b'\0' * 24 + struct.pack('>hhh', 28, 28 + type_list + 12 * len(resources), len(types) - 1)
    ref = type_list
    for kind, members in types:
        rmap += kind + struct.pack('>hh', len(members) - 1, ref)
        ref += 12 * len(members)
    for kind, members in types:
        for i in members:
            rmap += struct.pack('>hh', resources[i][1], -1) + struct.pack('>I', offsets[i])[0:4] + b'\0' * 4
    d = 256
    fork = struct.pack('>IIII', d, d + len(data), len(data), len(rmap))
    return fork + b'\0' * (d - len(fork)) + data + rmap


def apple_double(fork):
    return struct.pack('>II', 0x00051607, 0x00020000) + b'\0' * 16 + struct.pack('>hIII', 1, 2, 38, len(fork)) + fork


def sd2_corpus():
    def fmt(width, rate, channels):
        return [(b'STR ', 1000 + i, bytes([len(t)]) + t) for i, t in enumerate((width, rate, channels))]
    markers = struct.pack('>6xh', 2) + b''.join(struct.pack('>4xI8xI', at, len(n)) + n for at, n in
                                                 [(3, b'One'), (9, b'Tw\x8eo')])
    regions = b'\0' * 22 + struct.pack('>II', 2, 10) + b'\0' * 12 + b'\x05Verse' + b'\0' * 30
    regions += struct.pack('>II', 9, 4) + b'\0' * 12 + b'\x01B'
    loops = struct.pack('>6xh', 2) + struct.pack('>IIhhh', 0, 6, 0, 118, 0) + struct.pack('>IIhhh', 4, 8, 0, 117, 0)
    labels = [(b'ddRL', 1000, regions), (b'sdLL', 1000, loops), (b'sdML', 1000, markers)]

    def seed(audio, sidecar):
        return struct.pack('>H', len(audio)) + audio + sidecar
    corpus('files', 'fuzz_sd2', {
        'labelled.sd2': seed(sine16(12, 2), apple_double(resource_fork(fmt(b'2', b'44100', b'2') + labels))),
        'bare-fork.sd2': seed(sine16(12), resource_fork(fmt(b'2', b'22050.5', b'1') + labels)),
        'pcm8.sd2': seed(bytes(range(16)), apple_double(resource_fork(fmt(b'1', b'8000', b'1')))),
        'pcm24.sd2': seed(bytes(range(36)), apple_double(resource_fork(fmt(b'3', b'48000', b'2')))),
        'pcm32.sd2': seed(bytes(range(16)), resource_fork(fmt(b'4', b' 96000 ', b'1'))),
    })


# ---- tags and documents --------------------------------------------------------------

def tag_corpora():
    corpus('wave', 'fuzz_id3', {'v22.id3': id3_tag(2), 'v23.id3': id3_tag(3), 'v24.id3': id3_tag(4)})
    corpus('wave', 'fuzz_ape', {'footer-only.ape': ape_tag(False), 'header-footer.ape': ape_tag(True)})
    corpus('wave', 'fuzz_ixml', {
        'full.xml': IXML,
        'doctype.xml': '<!DOCTYPE BWFXML><BWFXML><PROJECT>Song</PROJECT></BWFXML>',
        'minimal.xml': '<BWFXML><SCENE>2</SCENE><TAKE>1</TAKE><NO_GOOD>TRUE</NO_GOOD><WILD_TRACK>FALSE</WILD_TRACK></BWFXML>',
    })


def uid(n):
    return {'CF$UID': n}


def keyed_archive(top, objects):
    return plistlib.dumps({'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': uid(top)},
                           '$objects': ['$null'] + objects}, fmt=plistlib.FMT_XML)


def foundation_corpora():
    when = datetime.datetime(2024, 5, 1, 12, 0, 0)
    corpus('foundation', 'fuzz_property_list', {
        'dict.plist': plistlib.dumps({'name': 'Song', 'count': 3, 'gain': -1.5, 'on': True, 'off': False,
                                      'when': when, 'bytes': b'\0\1\2', 'list': [1, 'two', [3.0], {}],
                                      'nested': {'a': {'b': 'c'}}}),
        'array.plist': plistlib.dumps(['a', 1, 2.5, True, b'', when, {'k': []}]),
        'string.plist': plistlib.dumps('text & <markup>'),
    })
    corpus('foundation', 'fuzz_keyed_archive', {
        'string.archive': keyed_archive(1, ['text']),
        'array.archive': keyed_archive(1, [{'NS.objects': [uid(2), uid(3)], '$class': uid(4)}, 'a', 7,
                                           {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']}]),
        'dictionary.archive': keyed_archive(1, [{'NS.keys': [uid(2)], 'NS.objects': [uid(3)], '$class': uid(5)}, 'key',
                                                {'NS.time': 0.5, '$class': uid(4)},
                                                {'$classname': 'NSDate', '$classes': ['NSDate', 'NSObject']},
                                                {'$classname': 'NSDictionary', '$classes': ['NSDictionary', 'NSObject']}]),
        'shared.archive': keyed_archive(1, [{'NS.objects': [uid(2), uid(2)], '$class': uid(4)},
                                            {'NS.objects': [uid(3)], '$class': uid(4)}, {'NS.data': b'\1\2'},
                                            {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']}]),
    })
    # The binary form as plistlib writes it: every type, shared strings, native UIDs.
    binary = plistlib.FMT_BINARY
    corpus('foundation', 'fuzz_binary_property_list', {
        'dict.bplist': plistlib.dumps({'name': 'Song', 'count': 3, 'big': 1 << 40, 'huge': (1 << 64) - 1, 'neg': -7,
                                       'gain': -1.5, 'on': True, 'off': False, 'when': when, 'bytes': b'\0\1\2',
                                       'text': 'caf\u00e9 \u4e2d', 'list': [1, 'two', [3.0], {}, 'two'],
                                       'nested': {'a': {'b': 'c'}}}, fmt=binary),
        'array.bplist': plistlib.dumps(['a', 1, 2.5, True, b'', when, {'k': []}, 'a' * 20, b'x' * 20], fmt=binary),
        'archive.bplist': plistlib.dumps({'$archiver': 'NSKeyedArchiver', '$version': 100000,
                                          '$top': {'root': plistlib.UID(1)},
                                          '$objects': ['$null', {'NS.objects': [plistlib.UID(2), plistlib.UID(2)],
                                                                 '$class': plistlib.UID(3)}, 'shared',
                                                       {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']}]},
                                         fmt=binary),
    })


# ---- scripts ----------------------------------------------------------------------

SCRIPTS = {
    'properties.applescript': '''get name of layer 1 of workspace 1 of document 1
set name of layer 2 of workspace 1 of document 1 to "Vocals"
set x to location of every layer of current workspace of document 1
count layers of workspace 1 of front document
''',
    'values.applescript': '''set l to {1, 2.5, "three", {4}, {a:1, b:"c"}}
set end of l to 6
set r to {name:"x", count:3}
set t to (item 3 of l) & " " & (count of l) as text
set n to (10 div 3) + (10 mod 3) * 2 ^ 3 - -1
if t contains "three" and n > 2 then set t to t & "!"
return {l, r, t, n, (items 2 thru 3 of l), (reverse of {1, 2})}
''',
    'control.applescript': '''set total to 0
repeat with i from 1 to 10 by 2
  set total to total + i
end repeat
repeat 3 times
  set total to total - 1
end repeat
repeat while total > 20
  set total to total - 5
end repeat
repeat with x in {1, 2, 3}
  if x = 2 then exit repeat
end repeat
try
  error "boom" number 1200
on error msg number num
  log msg & num
end try
on twice(v)
  return v * 2
end twice
return twice(total)
''',
    'elements.applescript': '''tell document 1
  tell workspace 1
    set names to name of layers whose location > 5
    set first_label to label 1 of layer 1
    get every label of layer 1 whose type is "region"
    set c to count of channels of last layer
    get middle layer
    get layers 1 thru 2
    exists layer 9
  end tell
  make new workspace with properties {name:"New"}
  duplicate workspace 1
  delete workspace 3
end tell
''',
    'commands.applescript': '''set w to workspace 1 of document 1
set r to render w as type WAV from 1.0 to 2.0 with retain tail
save r in "/tmp/x.wav"
remove audio from channel 1 of layer 1 of w from 0.5 to 1.0
generate waveform "Sine" frequency 440 level -6 sample rate 48000 channels 2 length 1 to document 1
with timeout of 5 seconds
  flatten layer 1 of w
end timeout
''',
}


def script_corpora():
    corpus('scripting', 'fuzz_scripting', SCRIPTS)
    corpus('scripting', 'fuzz_script_run', SCRIPTS)


def arrangement_header(flags, kind, points, times, level=0.1, sensitivity=0.5):
    return struct.pack('<BBH8f', flags, kind, points, *times, level, sensitivity)


def arrangement_edit(key, location, length, start=0.0, **fields):
    edit = {'class': 'QBLAudioArrangementEdit', 'assetKey': key, 'location': location, 'length': length,
            'assetStart': start, 'enabled': True, 'gain': 1.0, 'phaseInverted': False, 'reversed': False,
            'startFadeType': 'linear', 'startFadeLength': 0.0, 'endFadeType': 'linear', 'endFadeLength': 0.0}
    edit.update(fields)
    return edit


def arrangement_corpora():
    lanes = [
        {'class': 'QBLAudioArrangementChannel', 'enabled': True, 'edits': [
            arrangement_edit('0', 0.0, 0.25),
            arrangement_edit('0', 0.2, 0.2, 0.01, reversed=True, startFadeType='power', startFadeLength=0.05,
                             endFadeType='easeInOut', endFadeLength=0.05),
            arrangement_edit('1', 0.5, 0.1, gain=0.5, phaseInverted=True)]},
        {'class': 'Foreign', 'enabled': False, 'edits': [
            arrangement_edit('2', 0.0, 0.3, endFadeType='unknown', endFadeLength=0.0001),
            arrangement_edit('3', 1.0, 0.1), arrangement_edit('missing', 0.1, 0.1), 'not an edit']},
    ]
    automation = {'class': 'QBLAudioAutomation', 'location': 0.5, 'length': 2.0, 'minimum': -1.0, 'maximum': 4.0,
                  'enabled': True, 'parameterKey': 'gain',
                  'valueMap': {'type': 'cubic', 'controlPoints': ['{0, 0}', '{0.333, 1}', '{0.666, 0}', '{1, 1}']}}
    legacy = {'class': 'QBLAudioAutomation', 'range': {'location': 1.0, 'length': 0.5}, 'minimum': 0.0,
              'maximum': 1.0, 'valueMap': {'type': 'logarithmic', 'controlPoints': ['{0.5, 0.5}']}}
    root = {'arrangement': {'channels': lanes, 'waveformClassName': 'QBLMinMaxWaveform'}, 'automation': automation,
            'valueMap': {'type': 'quadratic', 'controlPoints': ['{0, 1}', '{0.5, 0.5}', '{1, 0}']}}
    times = [0.1, 0.3, 0.45, 0.2, 0.22, 0.001]
    corpus('arrangement', 'fuzz_arrangement', {
        'lanes.plist': arrangement_header(0x01, 0, 64, times) + plistlib.dumps(root),
        'lanes-binary.plist': arrangement_header(0x12 | 0x40, 0x81, 200, times) +
        plistlib.dumps(root, fmt=plistlib.FMT_BINARY),
        'mixed-rates.plist': arrangement_header(0x30 | 0x05, 1, 17, times, 0.0, 1.0) +
        plistlib.dumps({'arrangement': {'channels': lanes[::-1]}, 'automation': legacy,
                        'valueMap': {'type': 'segmented', 'controlPoints': ['{0, 0}', '{0, 1}', 'nonsense']}}),
        'hostile.plist': arrangement_header(0x08 | 0x20, 2, 5, [-1e9, 1e9, 3e38, -5.0, 1e12, 10.0]) +
        plistlib.dumps(root),
    })



# ---- asset folders and summaries ----------------------------------------------------

def sine_floats(count):
    return [((i * 37) % 29 - 14) / 14.0 for i in range(count)]


def asset_folder_corpora():
    # Selectors and the input layout follow AssetFolderFuzzer.cpp: mode, index
    # and summary lengths, summary class, the index (raw or entries), the
    # summary, four read requests, and the sample file.
    def seed(mode, summary_class, index, summary, samples):
        requests = [(0, 300, 64, 0.0, 0.05), (100, 600, 8, 0.01, 0.02), (-5, 65535, 511, -1.0, 1e9),
                    (590, 20, 1, 0.07, 0.0)]
        return (struct.pack('<BHHB', mode, len(index) if mode & 1 else 0, len(summary), summary_class) + index + summary +
                b''.join(struct.pack('<hHHdd', *r) for r in requests) + samples)

    # An entry's byte picks its key (modulo the 12 keys: 0x84 is "S.00"
    # with a format, 1 its MinMax summary) and, with 0x80, a format.
    def entry(k, rate=None, bits=None):
        return bytes([k]) + (struct.pack('<fb', rate, bits) if k & 0x80 else b'')
    minmax = b''.join(struct.pack('<hh', 9000 - 3000 * i, -8000 + 2000 * i) for i in range(3))
    int16 = b''.join(struct.pack('<h', int(20000 * v)) for v in sine_floats(600))
    float32 = b''.join(struct.pack('>f', v) for v in sine_floats(256))
    int24 = b''.join(struct.pack('<i', int(4000000 * v))[:3] for v in sine_floats(200))
    raw_index = compact_archive([{'key': 'S.00', 'sampleRate': 48000.0, 'bitDepth': 24, 'endian': 1},
                                 {'key': 'S.00.QBLSmallMeanWaveform'}])
    assert len(raw_index) < 2048
    corpus('arrangement', 'fuzz_asset_folder', {
        'int16-minmax.bin': seed(2 << 1, 0, entry(0x84, 8000, 16) + entry(1), minmax, int16),
        'float-rms-added.bin': seed(0x10 | 0x60 | 2 << 1, 1, entry(0xE4, 44100, 32) + entry(2), b'\x40\x20\x10', float32),
        'int24-raw-index.bin': seed(0x01, 2, raw_index, b'\x7f\x01', int24),
        'int8-legacy.bin': seed(3 << 1, 3, entry(0x84, 22050, 8) + entry(4) + entry(0x85, float('nan'), 12),
                                struct.pack('<4f', 0.5, 0.25, 1.0, 0.0), bytes(range(0, 256, 3))),
    })
    # pick (class, and a shift of the index), index, length, then the table.
    table = b''.join(struct.pack('<f', v) for v in sine_floats(100))
    corpus('arrangement', 'fuzz_waveform', {
        '%02d-%s.bin' % (pick, name): struct.pack('<BqH', pick, index, 40) + table
        for pick, name, index in [(0, 'rectified', 0), (3, 'rms', 2), (5, 'small-mean', 1), (8, 'minmax', 0),
                                  (9, 'small-minmax', 3), (10, 'legacy', 0), (13 | 0x70, 'max-far', -1 << 62)]
    })


# ---- MIDI --------------------------------------------------------------------------

def midi_input_seed(messages, events=b''):
    """MIDI bytes cut into packets of at most 31 bytes, each after its length
    byte, padded with empty packets to the size the first byte gives."""
    stream = b''.join(bytes([len(m[i:i + 31])]) + m[i:i + 31] for m in messages for i in range(0, len(m), 31))
    blocks = max(0, (len(stream) - 1 + 15) // 16)
    return bytes([blocks]) + stream.ljust(blocks * 16 + 1, b'\0') + events


def seq_event(kind, data, flags=0):
    return struct.pack('<BBBBqBBBB', kind, flags, 0, 0, 0, 0, 0, 0, 0) + data.ljust(12, b'\0')


def sds_header():
    return bytes([0xF0, 0x7E, 0x00, 0x01, 0x05, 0x00, 0x10, 0x00, 0x20, 0x4E, 0x20, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00,
                  0x0F, 0x00, 0x00, 0xF7])


def sds_data():
    body = bytes([0x7E, 0x00, 0x02, 0x01]) + bytes(i % 128 for i in range(120))
    checksum = 0
    for b in body:
        checksum ^= b
    return b'\xF0' + body + bytes([checksum & 0x7F, 0xF7])


MIDI_MESSAGES = {
    'voice': [b'\x90\x3c\x64', b'\x80\x3c\x00', b'\xa1\x3c\x20', b'\xb2\x07\x7f', b'\xc3\x05', b'\xd4\x40',
              b'\xe5\x00\x40', b'\x96\x3e\x50\x40\x00', b'\xb0\x01\x02\x03\x04'],
    'system': [b'\xf1\x21', b'\xf2\x10\x20', b'\xf3\x05', b'\xf6', b'\xf8', b'\xf9', b'\xfa', b'\xfb', b'\xfc', b'\xfe',
               b'\xff', b'\x90\x3c\xf8\x64'],
    'sysex': [b'\xf0\x43\x12\x00\xf7', b'\xf0\x7f\x7f\x01\x01\x21\x3b\x3b\x18\xf7', sds_header(), sds_data(),
              b'\xf0\x7e\x00\x7f\x01\xf7', b'\xf0\x7e\x00\x7e\x01\xf7', b'\xf0\x7e\x00\x7d\x01\xf7',
              b'\xf0\x7e\x00\x7c\x01\xf7', b'\xf0\x01\xf8\x02\xf7', b'\xf0\x7d'],
}


def midi_corpora():
    files = {name + '.bin': midi_input_seed(m) for name, m in MIDI_MESSAGES.items()}
    note = lambda ch, key, vel: struct.pack('<BBBBI', ch, key, vel, 0, 0)
    control = lambda ch, param, value: struct.pack('<B3xIi', ch, param, value)
    events = (seq_event(6, note(1, 60, 100)) + seq_event(7, note(1, 60, 0)) + seq_event(8, note(2, 61, 30)) +
              seq_event(10, control(3, 7, 100)) + seq_event(11, control(4, 0, 9)) + seq_event(12, control(5, 0, 64)) +
              seq_event(13, control(6, 0, -8192)) + seq_event(14, control(0, 1, 9000)) +
              seq_event(15, control(0, 0x1234, 300)) + seq_event(16, control(0, 5, 1)) +
              seq_event(20, control(0, 0, 96)) + seq_event(21, control(0, 0, 3)) + seq_event(22, control(0, 0, 0x21)) +
              seq_event(30, b'') + seq_event(36, b'') + seq_event(41, b'') + seq_event(42, b'') +
              seq_event(130, struct.pack('<I', 6), flags=4) + b'\xf0\x43\x10\x4c\x00\xf7')
    files['events.bin'] = midi_input_seed([b'\x90\x3c\x64'], events)
    corpus('midi', 'fuzz_midi_input', files)

    def message(cls, data, timestamp=1.5):
        return {'class': cls, 'timestamp': timestamp, 'data': data}
    archives = {
        'note-on.archive': message('QBLMIDINoteOnMessage', b'\x90\x3c\x64'),
        'controller.archive': message('QBLMIDIControllerMessage', b'\xb0\x07\x7f', 0.0),
        'full-frame.archive': message('QBLMIDIMTCFullFrameMessage', b'\xf0\x7f\x7f\x01\x01\x21\x3b\x3b\x18\xf7'),
        'sds-header.archive': message('QBLMIDISDSHeaderMessage', sds_header()),
        'wrong-class.archive': message('QBLMIDIPitchWheelMessage', b'\xf0\x01\xf7', -3.0),
        'endpoint.archive': {'name': 'Keys \u00e9', 'uniqueID': -123456},
    }
    # Raw archives after a mode byte with its low bit set; see MIDIArchiveFuzzer.cpp.
    corpus('midi', 'fuzz_midi_archive', {
        name: b'\x01' + compact_archive(value)
        for name, value in archives.items()})


# ---- model pasteboards ----------------------------------------------------------------

def archive_value(value):
    """A keyed archive of plain values, laid out as the archiver lays it out."""
    objects, classes = ['$null'], {}

    def class_uid(name):
        if name not in classes:
            classes[name] = None
        return name

    pending = []

    def add(v):
        if isinstance(v, (bool, int, float, str, bytes)):
            objects.append(v)
            return uid(len(objects) - 1)
        index = len(objects)
        objects.append(None)
        if isinstance(v, dict):
            keys = [add(k) for k in v]
            vals = [add(x) for x in v.values()]
            entry = {'NS.keys': keys, 'NS.objects': vals, '$class': class_uid('NSDictionary')}
        else:
            entry = {'NS.objects': [add(x) for x in v], '$class': class_uid('NSArray')}
        objects[index] = entry
        pending.append(entry)
        return uid(index)

    root = add(value)
    for name in classes:
        objects.append({'$classname': name, '$classes': [name, 'NSObject']})
        classes[name] = uid(len(objects) - 1)
    for entry in pending:
        entry['$class'] = classes[entry['$class']]
    return plistlib.dumps({'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': root},
                           '$objects': objects}, fmt=plistlib.FMT_XML)


def compact_archive(value):
    """archive_value's archive without the whitespace between elements."""
    return re.sub(rb'>\s+<', b'><', archive_value(value))


def pasteboard_corpora():
    edit = {'class': 'Edit', 'assetKey': 'a', 'location': 1.0, 'length': 2.0, 'assetStart': 0.0, 'enabled': True,
            'gain': 1.0, 'name': 'Edit', 'locked': False, 'colorIndex': 6}
    channel = {'class': 'Channel', 'enabled': True, 'name': 'Left', 'abbreviation': 'L',
               'outputChannelIndexes': [0], 'edits': [edit]}
    label = {'class': 'Label', 'type': 'region', 'location': 1.5, 'length': 2.0,
             'metadata': [{'class': 'LabelMetadataItem', 'key': 'name', 'value': 'Intro'}]}
    arrangement = {'channels': [channel], 'waveformClassName': 'QBLMinMaxWaveform', 'name': 'Take'}
    automation = {'class': 'Automation', 'location': 0.5, 'length': 2.0, 'minimum': 0.0, 'maximum': 1.0,
                  'enabled': True, 'parameterKey': 'scalar', 'name': 'Fade',
                  'valueMap': {'type': 'cubic', 'controlPoints': ['{0, 0}', '{0.333, 1}', '{0.666, 0}', '{1, 1}']}}
    corpus('document', 'fuzz_pasteboard', {
        'asset.archive': archive_value({'name': 'Song', 'arrangement': arrangement, 'labels': [label],
                                        'metadata': {'title': 'Song'}, 'details': {'asset': 'Other'},
                                        'includeLabels': True, 'includeMetadata': False}),
        'arrangement.archive': archive_value(arrangement),
        'label.archive': archive_value(label),
        'label.plist': plistlib.dumps(label),
        'channel.plist': plistlib.dumps(channel),
        'automation.archive': archive_value(automation),
        'shape.archive': archive_value({'group': 'Fades', 'title': 'Slow', 'valueMap': automation['valueMap']}),
        'edit-path.archive': archive_value([0, 0, 1, 0, 1]),
        'channel-path.archive': archive_value([0, 0, 1, 1]),
        'master-path.archive': archive_value([0, 0, 0]),
    })


def layers_drop_corpus():
    """Bytes 0-2 pick the target row, the child index (+1) and the mask with
    the writer (LayersDropFuzzer.cpp); the rest is each seed's data."""
    def seed(row, child, mask, writer, data):
        return bytes([row, child + 1, mask | (writer << 2)]) + data
    automation = {'class': 'Automation', 'location': 0.5, 'length': 2.0, 'minimum': 0.0, 'maximum': 1.0,
                  'enabled': True, 'parameterKey': 'gain', 'name': 'Gain',
                  'valueMap': {'type': 'cubic', 'controlPoints': ['{0, 0}', '{0.333, 1}', '{0.666, 0}', '{1, 1}']}}
    shape = archive_value({'group': 'Fades', 'title': 'Slow', 'valueMap': automation['valueMap']})
    configurations = plistlib.dumps({'channelConfigurations': [[[2, 2]], [[-1, -1]]]}, fmt=plistlib.FMT_XML)
    info = plistlib.dumps({'sampleRate': 44100.0, 'maximumNumberOfChannels': 2}, fmt=plistlib.FMT_XML)
    corpus('panes', 'fuzz_layers_drop', {
        'layer-to-root.bin': seed(255, 3, 0, 0, archive_value([0, 0, 1])),
        'layer-onto-master.bin': seed(0, -1, 1, 0, archive_value([0, 0, 1])),
        'effect-onto-layer.bin': seed(1, -1, 0, 4, archive_value([0, 0, 1, 1])),
        'shape-onto-effect.bin': seed(3, -1, 1, 7, shape),
        'automation-onto-effect.bin': seed(3, 0, 0, 5, archive_value(automation)),
        'configurations.bin': seed(1, -1, 0, 7, configurations),
        'assets-info.bin': seed(4, -1, 2, 6, info),
    })


def smart_edits_drop_corpus():
    """Byte 0 holds the flags, byte 1 the drop row and byte 2 what the drag
    holds (SmartEditsDropFuzzer.cpp); the rest is each seed's data."""
    def seed(flags, row, kind, data):
        return bytes([flags, row, kind]) + data
    def lane(name, location, length):
        return {'class': 'Channel', 'enabled': True, 'name': name, 'abbreviation': name[:1],
                'outputChannelIndexes': [0], 'edits': [{'class': 'Edit', 'assetKey': 'a', 'location': location,
                                                         'length': length, 'assetStart': 0.0, 'enabled': True,
                                                         'gain': 1.0, 'name': 'Edit'}]}
    mono = {'channels': [lane('Left', 0.0, 2.0)], 'waveformClassName': 'QBLMinMaxWaveform', 'name': 'Take'}
    stereo = {'channels': [lane('Left', 0.0, 2.0), lane('Right', 0.5, 1.0)], 'waveformClassName': 'QBLMinMaxWaveform',
              'name': 'Pair'}
    asset = lambda arrangement: archive_value({'name': 'Song', 'arrangement': arrangement, 'labels': [],
                                               'metadata': {}, 'includeLabels': False, 'includeMetadata': False})
    info = plistlib.dumps({'sampleRate': 0.0, 'maximumNumberOfChannels': 2}, fmt=plistlib.FMT_XML)
    corpus('bars', 'fuzz_smart_edits_drop', {
        'asset-above-row-1.bin': seed(0, 1, 0, asset(mono)),
        'stereo-asset-on-second-channel.bin': seed(1, 0, 3, asset(stereo)),
        'info-list.bin': seed(2, 2, 1, info),
        'arrangement-below-last.bin': seed(0, 5, 2, archive_value(stereo)),
        'arrangement-on-master.bin': seed(4, 0, 2, archive_value(mono)),
        'edit-path-copied.bin': seed(8, 1, 4, archive_value([0, 0, 1, 0, 1])),
        'edit-path-all-channels.bin': seed(2, 4, 4, archive_value([0, 0, 1, 0, 0])),
    })


def labels_pane_corpus():
    # The pane's layout, a zero byte, then the labels' dictionaries.
    layout = plistlib.dumps({'labelsPaneLayerIndex': -3, 'labelsPaneSortKey': 'name',
                             'labelsPaneTypes': ['marker', 'region', 'loop', 'track']})
    named = lambda name: {'key': 'name', 'value': name}
    labels = plistlib.dumps([
        {'type': 'marker', 'location': 4.0, 'length': 0.0, 'metadata': [named('four')]},
        {'type': 'region', 'location': 1.0, 'length': 2.0, 'metadata': [named('one'), {'key': 'locked', 'value': True}]},
        {'type': 'loop', 'location': 0.5, 'length': 1.5,
         'metadata': [{'key': 'loopType', 'value': 'backward'}, {'key': 'skip', 'value': 1}]},
        {'type': 'track', 'location': 0.0, 'length': 10.0, 'metadata': [{'key': 'isrc', 'value': 'USABC1234567'}]},
        {'type': 'note', 'location': -1.0, 'length': -2.0, 'metadata': [{'key': 'text', 'value': 'x' * 300}]},
    ])
    corpus('panes', 'fuzz_labels_pane', {
        'four-labels.bin': layout + b'\0' + labels,
        'layer-and-location.bin': plistlib.dumps({'labelsPaneLayerIndex': 2, 'labelsPaneSortKey': 'location',
                                                  'labelsPaneTypes': 'marker'}) + b'\0' + labels,
        'layout-only.bin': layout,
    })


def package_entry(selector, content):
    return bytes([selector]) + struct.pack('<H', len(content)) + content


def package_corpora():
    # Selectors follow the entry list of PackageFuzzer.cpp.
    with open(os.path.join(ROOT, 'document', 'corpus', 'fuzz_workspace', 'two-layers.plist'), 'rb') as f:
        workspace = f.read()
    version = plistlib.dumps({'version': 1})
    document = plistlib.dumps({'timeFormat': 0, 'varispeed': 0.0, 'volume': 1.0, 'windowFrame': '{{0, 0}, {800, 600}}'})
    assets = plistlib.dumps([{'name': 'Song', 'includeLabels': True}])
    corpus('document', 'fuzz_package', {
        'whole.bin': package_entry(0, version) + package_entry(1, document) + package_entry(2, assets)
        + package_entry(3, workspace) + package_entry(7, plistlib.dumps([])),
        'two-workspaces.bin': package_entry(3, workspace) + package_entry(4, workspace) + package_entry(5, workspace),
        'misplaced.bin': package_entry(12, b'') + package_entry(13, b'x') + package_entry(14, b'y')
        + package_entry(6, workspace),
        # High selector bits: 1 FIFO, 2 and 3 links to /dev/zero and /dev/null,
        # 4 and 5 links to a folder and a file outside the package, 6 a link loop.
        'odd-links.bin': package_entry(0x50, b'') + package_entry(1, document) + package_entry(0x22, b'')
        + package_entry(3, workspace) + package_entry(0x44, b'') + package_entry(0x3b, b'') + package_entry(0x6c, b'')
        + package_entry(0x4e, b''),
        'odd-fifos.bin': package_entry(0, version) + package_entry(0x11, b'') + package_entry(2, assets)
        + package_entry(0x13, b'') + package_entry(4, workspace) + package_entry(0x27, b'') + package_entry(0x65, b''),
    })


def document_commands_corpus():
    """Arguments of the import and job commands as property lists; "@layer",
    "@other", "@channel" and "@foreign" name model objects, paths are mapped
    into a scratch folder by the target."""
    import plistlib
    seeds = {
        'import-raw': {'file': '/x/a.raw', 'bitDepth': 24, 'sampleRate': 44100.0, 'numberOfChannels': 2, 'offset': 0,
                       'isSigned': True, 'isFloatingPoint': False, 'isBigEndian': True},
        'float-unsigned': {'file': ['/x/a.raw', '/x/b.raw'], 'bitDepth': 32, 'isFloatingPoint': True, 'isSigned': False},
        'movie': {'file': '/x/clip.mov'},
        'render': {'name': 'Mix', 'retainTail': True, 'sampleRate': 48000.0, 'start': -1.0, 'end': 1e300},
        'process': {'processor': 'Apple Speed Processor', 'rate': 2.0, 'channels': ['@channel', '@foreign']},
        'process-ok': {'rate': 10.0, 'pitch': 0.1, 'quality': 1.5, 'channels': '@channel'},
        'flatten': {'destination': '@other', 'retainTail': 'yes', 'maximumTailLength': 3.0},
        'pq': {'File': '/x/sheet.html', '@fail': True},
        'analyze': {'start': 1.0, 'end': 0.5, 'beatDetectionSensitivity': 0.7},
    }
    corpus('document', 'fuzz_document_commands', {name: plistlib.dumps(v) for name, v in seeds.items()})


def render_record_corpus():
    """Saved render records as a document holds them, some with names that
    try to leave the renders folder."""
    import datetime
    import plistlib
    uuid = '0F6C2F4E-7B1A-4C55-9E2D-3A8B1C9D0E11'
    seeds = {
        'wave-cue': {'name': 'Album', 'creationDate': datetime.datetime(2026, 3, 1, 12, 0),
                     'instructions': {'format': 'WAVE File', 'sampleRate': 44100.0, 'bitDepth': 24,
                                      'converter': 'Apple Standard'},
                     'history': '01/03/2026, 12:00: Began\n', 'success': True, 'filename': uuid,
                     'renderFilenames': [uuid + '.wav', uuid + '.cue']},
        'scheme': {'name': 'A/B: C', 'filename': uuid, 'renderFilenames': [uuid + '.L.wav', uuid + '.R.wav'],
                   'instructions': {'format': 'MP3 Audio File', 'bitrate': 320}},
        'escape': {'name': '..', 'filename': '..', 'renderFilenames': ['../../outside.wav', '..', '', 'a/b', '.'],
                   'success': 'yes'},
        'ddp': {'name': '.hidden', 'filename': uuid, 'renderFilenames': [uuid]},
    }
    corpus('jobs', 'fuzz_render_record', {name: plistlib.dumps(v) for name, v in seeds.items()})
def fcpxml_corpus():
    """Exchange files whose references name the target's one small WAVE
    (/tmp/sonavel-fuzz-fcpxml/a.wav), by src and by our bookmark."""
    import base64
    import plistlib
    wave = '/tmp/sonavel-fuzz-fcpxml/a.wav'
    mark = base64.b64encode(plistlib.dumps({'path': wave, 'relativePath': 'a.wav'})).decode()
    head = '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n<!DOCTYPE fcpxml>\n'

    def asset(ident, bookmark=True):
        inner = '<bookmark>%s</bookmark>' % mark if bookmark else ''
        return ('<asset id="%s" name="%s" src="file://%s" start="0s" duration="200/8000s" hasAudio="1" '
                'audioChannels="1" audioRate="8000">%s</asset>' % (ident, ident, wave, inner))
    volume = ('<adjust-volume amount="-6dB"><param name="amount" keyValues="-6dB;0dB;3dB" keyTimes="0s;1/100s;2/100s">'
              '<fadeIn type="easeInOut" duration="1/200s"/><fadeOut duration="1/200s"/></param></adjust-volume>')
    seeds = {
        'export.fcpxml': head + '<fcpxml version="1.2"><project name="Film" eventID="E"><resources>'
        '<format id="r1" name="FFVideoFormat720p60" frameDuration="100/6000s" width="1280" height="720"/>'
        '<format id="r2" name="FFVideoFormatRateUndefined"/><projectRef id="r3" name="Event for Film" uid="E"/>'
        + asset('r4') + '</resources><sequence format="r1" duration="200/8000s" tcStart="0s" tcFormat="NDF">'
        '<spine><gap name="Gap" offset="0s" duration="200/8000s" start="0s"><clip lane="-1" offset="0/8000s" '
        'name="One" duration="200/8000s" format="r2"><audio ref="r4" duration="200/8000s" role="music"/>'
        + volume + '</clip></gap></spine></sequence></project></fcpxml>\n',
        # Every clip fits the 25 ms of the WAVE: one that does not is refused.
        'nested.fcpxml': head + '<fcpxml version="1.2"><project><resources>' + asset('a', False) + asset('a')
        + '<media id="m"><sequence><spine><ref-clip ref="m" offset="1s"/><clip offset="1/100s" duration="1/100s">'
        '<audio ref="a" name="In"/></clip></spine></sequence></media></resources><sequence><spine>'
        '<clip offset="3600s" duration="1/100s" start="1/8000s"><video offset="1s" duration="1/10s"><audio ref="a"/>'
        '</video><clip offset="1s" duration="1/100s"><audio ref="a" offset="1s" duration="2/100s"/></clip></clip>'
        '<ref-clip ref="m" offset="2s"/><video offset="1s" start="1s"><clip duration="1/100s"><audio ref="a"/>'
        '</clip></video></spine></sequence></project></fcpxml>\n',
        'resources-only.fcpxml': head + '<fcpxml version="1.2"><resources>' + asset('x') + '</resources></fcpxml>',
        # Times no document holds, each refused naming its element.
        'hostile-times.fcpxml': head + '<fcpxml version="1.2"><project><resources>' + asset('a')
        + '</resources><sequence><spine><clip name="Long" duration="1e24s"><audio ref="a"/></clip>'
        '<gap offset="0s" start="10s"><clip name="Before" duration="1/100s"><audio ref="a"/></clip></gap>'
        '<clip name="Far" offset="1e308s" duration="-5s" start="9223372036854775807/1s"><audio ref="a"/></clip>'
        '<clip name="Past" duration="1s"><audio ref="a" duration="1/0s"/></clip>'
        '</spine></sequence></project></fcpxml>\n',
    }
    corpus('jobs', 'fuzz_fcpxml', seeds)



# ---- shell: action files, stored actions, Scripts menu scripts, long URLs ---

ACTION_SCRIPT = 'set name of workspace 1 of document 1 to "Renamed \u2713"\n'


def shell_file_corpora():
    corpus('shell', 'fuzz_action_file', {
        'utf8': ACTION_SCRIPT,
        'utf8-bom': b'\xef\xbb\xbf' + ACTION_SCRIPT.encode('utf-8'),
        'utf16-bom': ACTION_SCRIPT.encode('utf-16'),
        'mac-roman': b'set x to "caf\x8e"\n',
        'loop': 'repeat\nset name of workspace 1 of document 1 to "x"\nend repeat\n',
        'blank': ' \n\t\n',
        'binary': b'\x89PNG\r\n\x1a\n\0\0\0\rIHDR',
        'syntax-error': 'set x to (\n',
    })
    def stored(**fields):
        return plistlib.dumps(fields)
    corpus('shell', 'fuzz_custom_action', {
        'custom': stored(key='5E0A', name='Louder & <Softer>', group='custom', script=ACTION_SCRIPT, background=True),
        'sheet': stored(key='k', name='Sheet', group='custom', script='set x to %n%', background=False,
                        viewControllerClassName='ActionViewController', description='asks'),
        'binary': plistlib.dumps({'key': 'b', 'name': 'Binary', 'script': 'beep'}, fmt=plistlib.FMT_BINARY),
        'wrong-types': stored(key=1, name=['x'], script={'a': 1}, background='yes'),
        'list': plistlib.dumps([1, 2]),
        'garbage': b'not a property list',
    })
    corpus('shell', 'fuzz_script_file', {
        'rename.applescript': 'tell application "Sonavel"\n' + ACTION_SCRIPT + 'end tell\n',
        'loop.applescript': 'repeat\nend repeat\n',
        'error.applescript': 'error "no" number -2700\n',
        'latin1.applescript': b'set x to "caf\xe9"\n',
    })
    long_script = '%0A'.join(['set%20name%20of%20workspace%201%20of%20document%201%20to%20%22' + 'x' * 40 + '%22'] * 60)
    corpus('shell', 'fuzz_shell_long_url', {
        'applescript': 'sonavel://applescript?' + long_script,
        'addaction': 'sonavel://addAction?name=' + 'N' * 300 + '&script=' + long_script,
        'comment': 'sonavel://applescript?--%20' + '%3Ch2%3E' * 700,
        'selection': 'sonavel://setSelectionRange?location=0&length=' + '9' * 5000,
    })


def cue_import_corpus():
    head = 'REM GENRE Test\nPERFORMER "The Band"\nTITLE "Album"\n'
    tracks = ('  TRACK 01 AUDIO\n    TITLE "First"\n    INDEX 01 00:00:00\n'
              '  TRACK 02 AUDIO\n    INDEX 00 00:00:20\n    INDEX 01 00:00:30\n')
    seeds = {name + '.cue': head + 'FILE "%s" WAVE\n' % target + tracks
             for name, target in [('tone', 'tone.wav'), ('pipe', 'pipe.wav'), ('zero', 'zero.wav'),
                                  ('dir', 'dir.wav'), ('loop', 'loop.wav'), ('empty', 'empty.wav'),
                                  ('itself', 'sheet.cue'), ('missing', 'missing.wav'), ('up', '../tone.wav')]}
    seeds['two-files.cue'] = head + 'FILE "missing.wav" WAVE\n' + tracks + 'FILE "tone.wav" WAVE\n' + tracks
    seeds['no-file.cue'] = head + tracks
    corpus('jobs', 'fuzz_cue_import', seeds)


def waveform_drop_corpus():
    """Byte 0 the type, modifiers and own drag, bytes 1-2 the point
    (WaveformDropFuzzer.cpp); the rest is each seed's data. The fuzzer's
    document has the asset "FUZZ" and shows 0-4 s on a view 430 wide."""
    def seed(kind, x, y, data, shift=False, option=False, command=False, own=False):
        flags = kind | (4 if shift else 0) | (8 if option else 0) | (16 if command else 0) | (32 if own else 0)
        return bytes([flags, x, y]) + data
    label = lambda kind, part: plistlib.dumps({'type': kind, 'part': part}, fmt=plistlib.FMT_XML)
    value_map = {'type': 'cubic', 'controlPoints': ['{0, 0}', '{0.333, 1}', '{0.666, 0}', '{1, 1}']}
    shape = archive_value({'group': 'Fades', 'title': 'Slow', 'valueMap': value_map})

    def channel(*edits):
        return {'class': 'Channel', 'enabled': True, 'outputChannelIndexes': [0],
                'edits': [{'assetKey': 'FUZZ', 'location': start, 'length': length, 'assetStart': start}
                          for start, length in edits]}
    stereo = archive_value({'channels': [channel((1.0, 3.0)), channel((1.0, 3.0))]})
    lower = archive_value({'channels': [channel(), channel((0.0, 1.0))]})
    three = archive_value({'channels': [channel((0.0, 1.0)), channel(), channel((0.5, 0.5)), channel()]})
    corpus('waveform', 'fuzz_waveform_drop', {
        'marker.bin': seed(0, 100, 60, label('marker', 'location')),
        'region-end-shift.bin': seed(0, 200, 100, label('region', 'end'), shift=True),
        'shape.bin': seed(1, 150, 60, shape),
        'stereo-move.bin': seed(2, 180, 60, stereo, own=True),
        'stereo-copy-shift.bin': seed(2, 60, 60, stereo, shift=True, option=True, own=True),
        'lower-lane-overlay.bin': seed(2, 120, 40, lower, command=True),
        'three-channels.bin': seed(2, 220, 150, three),
        'all-types.bin': seed(3, 90, 90, stereo),
    })


def main():
    if not shutil.which('sox'):
        sys.exit('make-corpus: sox is needed (tools/setup.sh installs it)')
    wave_corpus()
    w64_corpus()
    au_corpus()
    tag_corpora()
    foundation_corpora()
    script_corpora()
    arrangement_corpora()
    pasteboard_corpora()
    layers_drop_corpus()
    smart_edits_drop_corpus()
    labels_pane_corpus()
    package_corpora()
    aiff_corpus()
    sd1_corpus()
    sd2_corpus()
    asset_folder_corpora()
    midi_corpora()
    document_commands_corpus()
    render_record_corpus()
    fcpxml_corpus()
    shell_file_corpora()
    cue_import_corpus()
    waveform_drop_corpus()


if __name__ == '__main__':
    main()
