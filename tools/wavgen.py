#!/usr/bin/env python3
"""Writes a RIFF WAVE file from a small text description.

The description holds "key = value" lines ('#' starts a comment):

  rate = 44100          frames per second written in the "fmt " chunk
  channels = 1
  bits = 16             bits per sample (8 is unsigned, as WAV stores it)
  frames = 1000
  signal = const 10000 [right]   every frame the same (per channel)
           ramp START STEP        frame i holds START + i * STEP, wrapped
           sine HZ AMPLITUDE      a tone, both channels alike
  format = 1            the audio format field (1 is PCM)
  list = 1              a "LIST" chunk between "fmt " and "data"
  junk_length = N       a first chunk "JUNK" declaring N bytes (none follow)
  data_length = N       the "data" length field, whatever the PCM holds
  extra = N             N more zero bytes after the PCM (a partial frame)
  magic = RIFX          the first four bytes
  cut = N               only the first N bytes of the file are written

Usage: wavgen.py DESCRIPTION OUT.wav
"""
import math
import struct
import sys


def parse(path):
    values = {}
    with open(path) as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            key, _, value = line.partition('=')
            values[key.strip()] = value.strip()
    return values


def wrap(value, bits):
    if bits == 8:
        return int(value) & 0xff
    half = 1 << (bits - 1)
    return ((int(value) + half) % (1 << bits)) - half


def samples(desc, rate, frames, channels, bits):
    words = desc.get('signal', 'const 0').split()
    kind, args = words[0], [float(a) for a in words[1:]]
    out = []
    for i in range(frames):
        if kind == 'const':
            frame = [args[0], args[1] if len(args) > 1 else args[0]][:channels]
            if channels > 2:
                frame += [args[0]] * (channels - 2)
        elif kind == 'ramp':
            frame = [args[0] + i * args[1]] * channels
        elif kind == 'sine':
            frame = [round(args[1] * math.sin(2 * math.pi * args[0] * i / rate))] * channels
        else:
            raise SystemExit('unknown signal ' + kind)
        out.extend(wrap(v, bits) for v in frame)
    return out


def pcm_bytes(values, bits):
    if bits == 8:
        return bytes(values)
    if bits == 16:
        return struct.pack('<%dh' % len(values), *values)
    if bits == 24:
        return b''.join(struct.pack('<i', v)[:3] for v in values)
    if bits == 32:
        return struct.pack('<%di' % len(values), *values)
    raise SystemExit('unsupported bits %d' % bits)


def render(path):
    """The bytes of the file the description at path gives."""
    desc = parse(path)
    rate = int(desc.get('rate', 44100))
    channels = int(desc.get('channels', 1))
    bits = int(desc.get('bits', 16))
    frames = int(desc.get('frames', 0))
    audio_format = int(desc.get('format', 1))

    pcm = pcm_bytes(samples(desc, rate, frames, channels, bits), bits) + b'\0' * int(desc.get('extra', 0))
    block = channels * bits // 8
    fmt = struct.pack('<HHIIHH', audio_format, channels, rate, rate * block, block, bits)

    chunks = b''
    if 'junk_length' in desc:
        chunks += b'JUNK' + struct.pack('<I', int(desc['junk_length']))
    chunks += b'fmt ' + struct.pack('<I', len(fmt)) + fmt
    if desc.get('list') == '1':
        info = b'INFOISFT\x06\0\0\0wavgen'
        chunks += b'LIST' + struct.pack('<I', len(info)) + info
    data_length = int(desc.get('data_length', len(pcm)))
    chunks += b'data' + struct.pack('<I', data_length) + pcm

    riff = desc.get('magic', 'RIFF').encode('ascii')
    out = riff + struct.pack('<I', 4 + len(chunks)) + b'WAVE' + chunks
    if 'cut' in desc:
        out = out[:int(desc['cut'])]
    return out


def main():
    out = render(sys.argv[1])
    with open(sys.argv[2], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
