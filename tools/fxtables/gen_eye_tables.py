#!/usr/bin/env python3
"""Writes the two constant tables of the eye lens of eyes enlargement.

  kEyeEnlargeFactor[l - 1], levels l = 1..256 (toolkit/src/geom/eye_enlarge_factor.cc):
      the lens radius as a multiple of the iris radius, times 40960. Every
      entry is 4096 q rounded to nearest for a factor q with two decimals
      (q in hundredths from 1000 at level 1 to 3000 at level 256). The
      hundredths follow a monotone piecewise cubic (Fritsch-Carlson) through
      the pinned rows below and are rounded to whole hundredths; the pinned
      rows come out exact.
  kEyeWarpLevelTables[k][l - 1], k = 0, 1, 2 for T0, T1, T2, levels 1..256
      (effects/warp/src/eye_warp_tables.cc): the arc of the lens profile in
      the plane of (destination distance, source distance), both in units of
      the lens radius and in Q12: centre (T2, T1), radius T0. The arc passes
      through (0, 0) and (1, 1) when T1 + T2 = 4096 and T0 = hypot(T1, T2);
      its slope at the centre is 1 - 4096 / T1, so z = 4096 / T1 is the pull
      of the lens (0 none). Rows are constant over groups of five levels
      (group g = (l - 1) // 5; level 256 is group 51). z follows a monotone
      piecewise cubic over the group index through the pinned groups; every
      other group gets T1 = round(4096 / z), T2 = 4096 - T1 and
      T0 = round(hypot(T1, T2)), so that its lens has no ring at its rim. The
      pinned groups keep their values exactly.

Run from the top of the tree: python3 tools/fxtables/gen_eye_tables.py
"""
import math
import sys
from fractions import Fraction

# Level -> table entry of the pinned radius factors.
PINNED_FACTOR = {1: 40960, 2: 41370, 3: 41738, 10: 44483, 25: 50381, 50: 60129, 75: 69632,
                 100: 78848, 128: 88678, 150: 95928, 200: 110510, 250: 121774, 255: 122716,
                 256: 122880}

# Group -> (T0, T1, T2) of the pinned lens profiles.
PINNED_PROFILE = {0: (3999293, 2829967, -2825871), 1: (406651, 289575, -285478),
                  2: (207585, 148824, -144728), 10: (49029, 36659, -32563),
                  20: (29942, 23118, -19021), 25: (26255, 20496, -16400),
                  39: (20480, 16396, -12300), 50: (16998, 13894, -9797),
                  51: (16671, 13664, -9568)}
GROUPS = 52


def round_half_up(q):
    """The integer nearest to q (a Fraction or float >= 0), halves up."""
    return int(math.floor(q + 0.5)) if isinstance(q, float) else int((q + Fraction(1, 2)) // 1)


def monotone_cubic(knots):
    """Fritsch-Carlson monotone cubic Hermite interpolation through the sorted
    (x, y) knots; returns a function of x for knots[0].x <= x <= knots[-1].x."""
    xs = [float(k[0]) for k in knots]
    ys = [float(k[1]) for k in knots]
    n = len(xs)
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    d = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = d[0], d[-1]
    for i in range(1, n - 1):
        if d[i - 1] * d[i] <= 0:
            m[i] = 0.0
        else:
            # Weighted harmonic mean (Fritsch-Butland), which keeps the curve
            # monotone between the knots.
            w1, w2 = 2 * h[i] + h[i - 1], h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / d[i - 1] + w2 / d[i])

    def f(x):
        i = 0
        while i < n - 2 and x > xs[i + 1]:
            i += 1
        t = (x - xs[i]) / h[i]
        h00 = (1 + 2 * t) * (1 - t) ** 2
        h10 = t * (1 - t) ** 2
        h01 = t * t * (3 - 2 * t)
        h11 = t * t * (t - 1)
        return h00 * ys[i] + h10 * h[i] * m[i] + h01 * ys[i + 1] + h11 * h[i] * m[i + 1]
    return f


def factor_entry(hundredths):
    return (4096 * hundredths + 50) // 100


def factor_table():
    knots = []
    for level, entry in sorted(PINNED_FACTOR.items()):
        q = round_half_up(Fraction(entry * 100, 4096))
        if factor_entry(q) != entry:
            raise SystemExit(f"pinned factor {level} -> {entry} is not 4096 q rounded")
        knots.append((level, q))
    curve = monotone_cubic(knots)
    pinned = dict(knots)
    table = []
    for level in range(1, 257):
        q = pinned[level] if level in pinned else round_half_up(curve(level))
        table.append(factor_entry(q))
    for level in range(2, 257):
        step = table[level - 1] - table[level - 2]
        if not 163 <= step <= 410:
            raise SystemExit(f"factor step {step} at level {level} outside 163..410")
    return table


def profile_tables():
    curve = monotone_cubic([(g, 4096.0 / t1) for g, (_, t1, _) in sorted(PINNED_PROFILE.items())])
    rows = []
    for g in range(GROUPS):
        if g in PINNED_PROFILE:
            rows.append(PINNED_PROFILE[g])
            continue
        t1 = round_half_up(4096.0 / curve(g))
        t2 = 4096 - t1
        rows.append((round_half_up(math.hypot(t1, t2)), t1, t2))
    for g in range(1, GROUPS):
        if rows[g][1] >= rows[g - 1][1]:
            raise SystemExit(f"T1 does not fall at group {g}")
    t0, t1, t2 = [], [], []
    for level in range(1, 257):
        row = rows[(level - 1) // 5]
        t0.append(row[0])
        t1.append(row[1])
        t2.append(row[2])
    return t0, t1, t2


def c_rows(values, per):
    out = ""
    for k in range(0, len(values), per):
        out += "    " + ", ".join(str(v) for v in values[k:k + per]) + ",\n"
    return out


def main(factor_path, profile_path):
    src = ("// Generated by tools/fxtables/gen_eye_tables.py; do not edit.\n"
           "// Lens radius factors of eyes enlargement, x 40960, by level - 1.\n"
           '#include "gt/faceregions.h"\n\n'
           "const int32_t kEyeEnlargeFactor[256] = {\n" + c_rows(factor_table(), 10) + "};\n")
    with open(factor_path, "w") as f:
        f.write(src)
    t0, t1, t2 = profile_tables()
    src = ("// Generated by tools/fxtables/gen_eye_tables.py; do not edit.\n"
           "// Lens profiles of eyes enlargement by level - 1: T0, T1, T2 in Q12.\n"
           '#include "fx/eye_lens.h"\n\n'
           "const int64_t kEyeWarpLevelTables[3][256] = {\n")
    for name, values in (("T0", t0), ("T1", t1), ("T2", t2)):
        src += "  {  // " + name + "\n" + c_rows(values, 8) + "  },\n"
    src += "};\n"
    with open(profile_path, "w") as f:
        f.write(src)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "toolkit/src/geom/eye_enlarge_factor.cc",
         sys.argv[2] if len(sys.argv) > 2 else "effects/warp/src/eye_warp_tables.cc")
