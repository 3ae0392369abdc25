// png_probe.h - a small PNG reader for the tests, run by Debian's python3 (no imaging library):
// it decodes 8-bit grey, RGB and RGBA images and answers about points and regions.
#ifndef TORV_TESTS_SUPPORT_PNG_PROBE_H
#define TORV_TESTS_SUPPORT_PNG_PROBE_H

namespace torv::testing {

// python3 SCRIPT FILE [x,y | x0,y0,x1,y1]... prints "size W H", then per point
// "pixel x,y RRGGBB" and per region (x1, y1 exclusive) "region x0,y0,x1,y1 inked N coloured M":
// N pixels not near white (a channel below 200), M of them coloured (channels differing by more
// than 60, so not black, grey or white). Transparent pixels count as white.
inline constexpr const char* kPngProbeScript = R"PY(
import sys, struct, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG file'
pos, idat = 8, b''
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
    elif kind == b'IDAT':
        idat += body
    pos += 12 + length
assert depth == 8 and colour in (0, 2, 6) and interlace == 0, 'unsupported PNG'
bpp = {0: 1, 2: 3, 6: 4}[colour]
raw = zlib.decompress(idat)
stride = width * bpp
rows, prev = [], bytearray(stride)
for row in range(height):
    kind = raw[row * (stride + 1)]
    line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
    if kind == 2:
        line = bytearray((a + b) & 255 for a, b in zip(line, prev))
    elif kind != 0:
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = prev[i]
            ul = prev[i - bpp] if i >= bpp else 0
            if kind == 1: line[i] = (line[i] + left) & 255
            elif kind == 3: line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - ul
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - ul)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else ul)
                line[i] = (line[i] + pred) & 255
    rows.append(line)
    prev = line
def rgb(x, y):
    line, i = rows[y], x * bpp
    if bpp == 1: return (line[i],) * 3
    r, g, b = line[i], line[i + 1], line[i + 2]
    if bpp == 4:
        a = line[i + 3]
        r, g, b = (c * a // 255 + 255 - a for c in (r, g, b))
    return r, g, b
print('size', width, height)
for arg in sys.argv[2:]:
    v = [int(t) for t in arg.split(',')]
    if len(v) == 2:
        print('pixel', arg, '%02x%02x%02x' % rgb(*v))
    else:
        inked = coloured = 0
        for y in range(max(v[1], 0), min(v[3], height)):
            for x in range(max(v[0], 0), min(v[2], width)):
                c = rgb(x, y)
                if min(c) < 200:
                    inked += 1
                    if max(c) - min(c) > 60: coloured += 1
        print('region', arg, 'inked', inked, 'coloured', coloured)
)PY";

}  // namespace torv::testing

#endif
