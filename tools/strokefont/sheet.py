#!/usr/bin/env python3
"""Draws every glyph of the packed tables in src/plot/stroke_font_data.cpp as an SVG sheet,
16 to a row, each over its grid, for looking the font over: sheet.py out.svg"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent


def tables():
    text = (ROOT / "src/plot/stroke_font_data.cpp").read_text()
    blocks = re.findall(r"\{([^{}]*)\}", text.split("kTables", 1)[1])
    nums = [[int(v.rstrip("u"), 0) for v in re.findall(r"0x[0-9A-F]+u|\d+", b)] for b in blocks[:3]]
    start, count, words = nums
    stream = b"".join(w.to_bytes(4, "big") for w in words)
    return start, count, stream


def glyph_paths(window):
    paths, pen_up, dot = [], True, False
    for b in window:
        if b >= 112:
            if b == 113:
                pen_up, dot = True, True
            elif b == 112 or b & 8:
                pen_up = True
            continue
        p = (b // 16, b % 16 - 2)
        if dot:
            paths.append(("dot", [p]))
            paths.append(("line", [p]))
            dot = False
        elif pen_up:
            paths.append(("line", [p]))
        else:
            paths[-1][1].append(p)
        pen_up = False
    return paths


def main():
    start, count, stream = tables()
    cell, scale = 9, 6
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d">' % (16 * cell * scale + 20, 8 * 17 * scale + 20),
           '<rect width="100%" height="100%" fill="white"/>']
    for g in range(128):
        col, row = g % 16, g // 16
        ox, oy = 10 + col * cell * scale, 10 + row * 17 * scale + 13 * scale
        out.append(f'<rect x="{ox}" y="{oy - 7 * scale}" width="{4 * scale}" height="{7 * scale}" fill="#eef"/>')
        out.append(f'<text x="{ox}" y="{oy + 3.5 * scale}" font-size="9" fill="#999">{g}</text>')
        for kind, pts in glyph_paths(stream[start[g] - 1:start[g] - 1 + count[g]]):
            xy = " ".join(f"{ox + x * scale},{oy - y * scale}" for x, y in pts)
            if kind == "dot":
                x, y = pts[0]
                out.append(f'<circle cx="{ox + x * scale}" cy="{oy - y * scale}" r="1.5" fill="black"/>')
            elif len(pts) > 1:
                out.append(f'<polyline points="{xy}" fill="none" stroke="black" stroke-width="1.5"/>')
    out.append("</svg>")
    pathlib.Path(sys.argv[1]).write_text("\n".join(out))


if __name__ == "__main__":
    main()
