#!/usr/bin/env python3
# Writes polygons.txt: random polygons for the comparison with FreeType's gray
# rasteriser. Vertices are multiples of 1/64 pixel, so both rasterisers see the
# same outline. Run: python3 make_polygons.py > polygons.txt
import random

random.seed(20261213)
print("# w h n x0 y0 x1 y1 ... (one polygon a line; coordinates in 1/64 px)")
for i in range(60):
    w = random.randint(8, 48)
    h = random.randint(8, 48)
    n = random.randint(3, 14)
    # Some polygons reach past every edge of the mask.
    m = 8 if i % 3 == 0 else 0
    pts = []
    for _ in range(n):
        pts.append(random.randint(-m * 64, (w + m) * 64))
        pts.append(random.randint(-m * 64, (h + m) * 64))
    print(w, h, n, *pts)
