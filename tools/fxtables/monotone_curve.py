"""Monotone piecewise-cubic tone curves through pinned rows.

A 256-entry curve is the shape-preserving (Fritsch-Carlson) cubic Hermite
interpolation through its pinned rows (input -> target), evaluated exactly
with fractions and rounded half up, so every pinned row comes out exact. The
slopes at the knots: zero where the neighbouring secants differ in sign or
one is zero, else their weighted harmonic mean; at the ends the three-point
estimate, limited to keep the end interval's shape. Piecewise-linear curves
would show as contour bands on skin gradients, hence the cubic.

Used by the generators of the tone tables (gen_toning_curves.py,
gen_deflash_curves.py).
"""
from fractions import Fraction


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


def interpolate(name, points):
    """The 256 rounded values through points (a dict input -> target, at
    least three rows, 0 and 255 among them); every pinned row is checked to
    come out exact and every value to lie in 0..255."""
    xs = sorted(points)
    ys = [points[x] for x in xs]
    if xs[0] != 0 or xs[-1] != 255 or len(xs) < 3:
        raise SystemExit(f"{name}: the pinned rows must include 0 and 255")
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
    return out


def check_side(name, out, side):
    """side: "above" (target >= input), "below", "toward" 128 (above below
    128, below above it), "away" from 128, or "equal"."""
    for i, v in enumerate(out):
        ok = {"above": v >= i, "below": v <= i, "equal": v == i,
              "toward": (v >= i) if i <= 128 else (v <= i),
              "away": (v <= i) if i <= 128 else (v >= i)}[side]
        if not ok:
            raise SystemExit(f"{name}: leaves its side of the identity at {i} ({v})")


def check_rising(name, out):
    if any(out[i] < out[i - 1] for i in range(1, 256)):
        raise SystemExit(f"{name}: falls")


def c_rows(values, per, indent):
    out = ""
    for k in range(0, len(values), per):
        out += indent + ", ".join(str(v) for v in values[k:k + per]) + ",\n"
    return out
