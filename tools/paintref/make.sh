#!/bin/sh
# Makes the reference pictures of image placement with ImageMagick, outside
# our renderer: a pixel-art bitmap (8 × 6, transparent corners) and how it
# must look in a 48 × 24 box, enlarged with nearest-neighbour sampling and
# centred: FitContain (4×), FitCover (6×, cropped) and FitNone (1×).
# Run from the repository's root: sh tools/paintref/make.sh
set -eu
out=velk/ui/testdata/golden
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/pixelart.xpm" <<'XPM'
/* XPM */
static char *pixelart[] = {
"8 6 5 1",
"  c None",
"r c #E0303A",
"g c #2FA84F",
"b c #2A5FD8",
"y c #F2C230",
" rrggbb ",
"rrrggbbb",
"yyyyyyyy",
"bbbrrggg",
"bbbrrggg",
" yy  yy ",
};
XPM
convert "$tmp/pixelart.xpm" "PNG32:$out/pixelart.png"
fit() {  # name, scale in percent
  convert "$out/pixelart.png" -filter point -resize "$2%" -background none -gravity center -extent 48x24 \
    "PNG32:$out/fit-$1.png"
}
fit contain 400
fit cover 600
fit none 100
