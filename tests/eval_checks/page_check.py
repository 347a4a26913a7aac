"""Helpers of the page check (.ci/steps/62-eval-page.sh).

    python3 page_check.py log LOG         writes the newcomer's result log (30 subjects)
    python3 page_check.py pixels PNG      checks a screenshot of the page: the DET is drawn

The DET curve is the only thing on the page in matplotlib's first colour (#1f77b4), so the
screenshot is searched for it wherever the page lays the picture out: enough pixels of it, and
spread over the width and height a curve across the plot covers. A page whose picture is
missing, empty or not rendered has none.
"""

import random
import sys

CURVE = (0x1F, 0x77, 0xB4)


def write_log(path):
    """The newcomer's case: 30 subjects of 6 images each, all against all, the scores of mated
    and non-mated comparisons so close that FNMR is near 0.9 at FMR 1e-2."""
    rng = random.Random(62)
    images = [f"faces/p{subject}/{shot}.tif" for subject in range(30) for shot in range(6)]
    lines = [f"{image} tpl/{image}.tpl OK" for image in images]
    for probe in images:
        for enrolled in images:
            if probe == enrolled:
                continue
            mated = probe.split("/")[1] == enrolled.split("/")[1]
            score = min(max(rng.gauss(0.61 if mated else 0.5, 0.1), 0.0), 1.0)
            lines.append(f"{probe} tpl/{enrolled}.tpl OK {score:8.6f}")
    with open(path, "w", encoding="utf-8") as stream:
        stream.write("".join(line + "\n" for line in lines))


def check_pixels(path):
    from PIL import Image
    image = Image.open(path).convert("RGB")
    width, height = image.size
    xs, ys = [], []
    for index, (r, g, b) in enumerate(image.getdata()):
        if abs(r - CURVE[0]) + abs(g - CURVE[1]) + abs(b - CURVE[2]) <= 60:
            xs.append(index % width)
            ys.append(index // width)
    colours = len(image.getcolors(maxcolors=1 << 24) or [])
    print(f"screenshot {width}x{height}, {colours} colours; DET curve: {len(xs)} pixels", end="")
    if xs:
        print(f" over {max(xs) - min(xs) + 1}x{max(ys) - min(ys) + 1} "
              f"from ({min(xs)},{min(ys)})")
    else:
        print()
    if len(xs) < 300 or max(xs) - min(xs) < 150 or max(ys) - min(ys) < 150:
        print("page check: the DET picture is blank or missing", file=sys.stderr)
        return 1
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "log":
        write_log(argv[2])
        return 0
    if len(argv) == 3 and argv[1] == "pixels":
        return check_pixels(argv[2])
    print("usage: page_check.py log LOG | pixels PNG", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
