#!/usr/bin/env python3
"""Writes effects/skin/src/toning_tables.cc, the tone curves of skin toning.

Twelve curves of 256 bytes map a sample value to its target: nine in
kToningCurvesA (A0..A8) and three in kToningCurvesB (B0..B2). Each curve is
the monotone piecewise-cubic (Fritsch-Carlson) interpolation through its
pinned rows, evaluated exactly with fractions and rounded half up, so every
pinned row comes out exact:

  - the telling rows every curve has, at 0, 16, 32, ..., 240 and 255;
  - A7, the lower envelope of the foundation, its kink around 128 (126 -> 104,
    127 -> 110, 128 -> 111, 129 -> 112, 130 -> 108, 131 -> 105, 132 -> 104,
    133 -> 103) and its floor 134..140 -> 102; it is the one curve that falls;
  - A8, the upper envelope, its plateau 116..123 -> 154, 156 from 128 to 132
    (flat until its steep rise) and the rise 133 -> 163, 136 -> 170.

Piecewise-linear curves would show as contour bands on skin gradients, hence
the cubic. B2 is the identity. The slopes at the knots are those of the
shape-preserving rule: zero where the neighbouring secants differ in sign or
one is zero, else their weighted harmonic mean; at the ends the three-point
estimate, limited to keep the end interval's shape.

Also written: kToningLevelScaleA and kToningLevelScaleB, the factors in
tenths by which the luma weight of types 1 and 4 is scaled, indexed by the
mean skin luma / 10.

Run from the top of the tree: python3 tools/fxtables/gen_toning_curves.py
"""
import sys
from fractions import Fraction

TELLING_INPUTS = [0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255]

# Targets of the telling rows, per curve, in the order of TELLING_INPUTS.
TELLING = {
    "A0": [0, 25, 58, 85, 111, 133, 152, 168, 181, 194, 206, 216, 226, 235, 243, 249, 255],
    "A1": [0, 20, 40, 59, 77, 94, 108, 120, 128, 136, 148, 162, 179, 197, 216, 236, 255],
    "A2": [0, 19, 39, 58, 75, 92, 107, 119, 128, 137, 149, 164, 181, 198, 217, 237, 255],
    "A3": [0, 15, 30, 46, 61, 77, 92, 108, 123, 139, 155, 171, 187, 204, 221, 238, 255],
    "A4": [0, 15, 30, 43, 56, 70, 85, 103, 128, 153, 171, 186, 200, 213, 226, 241, 255],
    "A5": [0, 15, 30, 42, 54, 68, 83, 100, 128, 156, 173, 188, 202, 214, 226, 241, 255],
    "A6": [0, 21, 39, 57, 73, 90, 106, 122, 137, 152, 168, 183, 198, 212, 227, 241, 255],
    "A7": [0, 6, 14, 22, 31, 41, 54, 72, 111, 104, 118, 137, 159, 182, 206, 230, 254],
    "A8": [0, 26, 50, 74, 97, 119, 138, 152, 156, 184, 202, 215, 225, 234, 242, 250, 255],
    "B0": [0, 8, 16, 25, 34, 43, 53, 64, 76, 88, 102, 118, 137, 160, 188, 221, 255],
    "B1": [0, 14, 29, 45, 60, 76, 92, 109, 128, 147, 164, 180, 196, 211, 227, 242, 255],
    "B2": list(TELLING_INPUTS),
}

# Further pinned rows (input -> target).
EXTRA = {
    "A7": {126: 104, 127: 110, 129: 112, 130: 108, 131: 105, 132: 104, 133: 103,
           134: 102, 135: 102, 136: 102, 137: 102, 138: 102, 139: 102, 140: 102},
    "A8": {116: 154, 117: 154, 118: 154, 119: 154, 120: 154, 121: 154, 122: 154, 123: 154,
           132: 156, 133: 163, 136: 170},
}

# The side of the identity each curve keeps: "above" (target >= input),
# "below", "toward" 128 (above below 128, below above it), "away" from 128,
# or "equal".
SIDE = {"A0": "above", "A1": "toward", "A2": "toward", "A3": "below", "A4": "away",
        "A5": "away", "A6": "above", "A7": "below", "A8": "above", "B0": "below",
        "B1": "away", "B2": "equal"}

A_ROWS = ["A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7", "A8"]
B_ROWS = ["B0", "B1", "B2"]

# (first index, last index, factor in tenths).
LEVEL_SCALE_A = [(0, 7, 6), (8, 8, 7), (9, 9, 8), (10, 10, 9), (11, 15, 10), (16, 16, 9),
                 (17, 20, 8), (21, 23, 7), (24, 25, 6)]
LEVEL_SCALE_B = [(0, 9, 6), (10, 10, 7), (11, 11, 8), (12, 12, 9), (13, 25, 10)]


def knots(name):
    pts = dict(zip(TELLING_INPUTS, TELLING[name]))
    for x, y in EXTRA.get(name, {}).items():
        if x in pts and pts[x] != y:
            raise SystemExit(f"{name}: pinned row {x} contradicts a telling row")
        pts[x] = y
    xs = sorted(pts)
    return xs, [pts[x] for x in xs]


def sign(v):
    return (v > 0) - (v < 0)


def slopes(xs, ys):
    n = len(xs)
    h = [Fraction(xs[k + 1] - xs[k]) for k in range(n - 1)]
    delta = [Fraction(ys[k + 1] - ys[k]) / h[k] for k in range(n - 1)]
    d = [Fraction(0)] * n
    for k in range(1, n - 1):
        if sign(delta[k - 1]) * sign(delta[k]) <= 0:
            d[k] = Fraction(0)
        else:
            w1 = 2 * h[k] + h[k - 1]
            w2 = h[k] + 2 * h[k - 1]
            d[k] = (w1 + w2) / (w1 / delta[k - 1] + w2 / delta[k])

    def end(h0, h1, d0, d1):
        s = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
        if sign(s) != sign(d0):
            return Fraction(0)
        if sign(d0) != sign(d1) and abs(s) > abs(3 * d0):
            return 3 * d0
        return s

    d[0] = end(h[0], h[1], delta[0], delta[1])
    d[n - 1] = end(h[n - 2], h[n - 3], delta[n - 2], delta[n - 3])
    return d


def curve(name):
    xs, ys = knots(name)
    d = slopes(xs, ys)
    out = []
    k = 0
    for i in range(256):
        while k < len(xs) - 2 and i > xs[k + 1]:
            k += 1
        x0, x1 = xs[k], xs[k + 1]
        hk = Fraction(x1 - x0)
        t = Fraction(i - x0) / hk
        h00 = 2 * t**3 - 3 * t**2 + 1
        h10 = t**3 - 2 * t**2 + t
        h01 = -2 * t**3 + 3 * t**2
        h11 = t**3 - t**2
        v = h00 * ys[k] + h10 * hk * d[k] + h01 * ys[k + 1] + h11 * hk * d[k + 1]
        out.append(int((v + Fraction(1, 2)) // 1))
    for x, y in zip(xs, ys):
        if out[x] != y:
            raise SystemExit(f"{name}: pinned row {x} -> {y} came out {out[x]}")
    if any(v < 0 or v > 255 for v in out):
        raise SystemExit(f"{name}: value outside 0..255")
    if name != "A7" and any(out[i] < out[i - 1] for i in range(1, 256)):
        raise SystemExit(f"{name}: falls")
    side = SIDE[name]
    for i, v in enumerate(out):
        ok = {"above": v >= i, "below": v <= i, "equal": v == i,
              "toward": (v >= i) if i <= 128 else (v <= i),
              "away": (v <= i) if i <= 128 else (v >= i)}[side]
        if not ok:
            raise SystemExit(f"{name}: leaves its side of the identity at {i} ({v})")
    return out


def scale_table(ranges):
    table = [None] * 26
    for lo, hi, v in ranges:
        for i in range(lo, hi + 1):
            table[i] = v
    assert None not in table
    return table


def c_rows(values, per, indent):
    out = ""
    for k in range(0, len(values), per):
        out += indent + ", ".join(str(v) for v in values[k:k + per]) + ",\n"
    return out


def main(path):
    src = ("// Generated by tools/fxtables/gen_toning_curves.py; do not edit.\n"
           "// Tone curves of skin toning: monotone piecewise-cubic interpolation through\n"
           "// the pinned rows (see the tool), and the level scale factors.\n"
           '#include "toning_tables.h"\n\n')
    for table, rows in (("kToningCurvesA", A_ROWS), ("kToningCurvesB", B_ROWS)):
        src += f"const uint8_t {table}[{len(rows)}][256] = {{\n"
        for name in rows:
            src += f"    // {name}\n    {{\n" + c_rows(curve(name), 16, "        ") + "    },\n"
        src += "};\n\n"
    for table, ranges in (("kToningLevelScaleA", LEVEL_SCALE_A),
                          ("kToningLevelScaleB", LEVEL_SCALE_B)):
        src += f"const uint8_t {table}[26] = {{\n" + c_rows(scale_table(ranges), 13, "    ") + "};\n\n"
    with open(path, "w") as f:
        f.write(src.rstrip("\n") + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "effects/skin/src/toning_tables.cc")
