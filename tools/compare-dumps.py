#!/usr/bin/env python3
"""Compares two folders written by `korvel_bench --dump`: per state, bit-identical or the largest
sample difference relative to the output's peak."""
import array, os, sys

a, b = sys.argv[1], sys.argv[2]
worst = 0.0
for name in sorted(os.listdir(a)):
    x, y = array.array('f'), array.array('f')
    with open(os.path.join(a, name), 'rb') as f: x.frombytes(f.read())
    if not os.path.exists(os.path.join(b, name)):
        print(f"{name}: missing in {b}"); continue
    with open(os.path.join(b, name), 'rb') as f: y.frombytes(f.read())
    if x.tobytes() == y.tobytes():
        print(f"{name:12s} identical"); continue
    peak = max(max(abs(v) for v in x), 1e-30)
    diff = max(abs(p - q) for p, q in zip(x, y))
    first = next(i for i, (p, q) in enumerate(zip(x, y)) if p != q)
    worst = max(worst, diff / peak)
    print(f"{name:12s} max diff {diff:.3e} = {diff / peak:.3e} of peak {peak:.3f}, first at sample {first // 2}")
print(f"worst relative difference {worst:.3e}")
