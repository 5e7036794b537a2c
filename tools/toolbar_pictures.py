#!/usr/bin/python3
"""Draws the pictures of the tool bars in resources/toolbars/: one PNG per
tool bar, its buttons' pictures side by side in the order of the bar's
buttons (resources.cpp lists the commands). Each picture is a grid of
characters below; '.' is the transparent colour 0xC0C0C0 that the shell
keys out, '#' the picture's outline colour, letters the fills.

  132  Go: a green arrow                               16 x 16
  211  page security: a padlock                       9 x 16
  213  find next, find previous, close the find bar   16 x 16 each
  240  auto-cruise run, previous site, next site      14 x 16 each
  283  search, close the search bar                   16 x 16 each

Regenerate with: /usr/bin/python3 tools/toolbar_pictures.py resources/toolbars
(needs PIL). The output is committed.
"""
import sys

from PIL import Image, PngImagePlugin

KEY = (192, 192, 192)
FILLS = {
    "g": (40, 170, 60),    # green
    "b": (40, 100, 210),   # blue
    "y": (235, 185, 40),   # gold
    "r": (200, 30, 30),    # red
    "c": (200, 230, 250),  # glass
    "w": (255, 255, 255),  # glint
    "k": (60, 60, 60),     # handle, bar
}
DARK_GREEN, DARK_BLUE, BROWN, DARK = (10, 90, 25), (15, 40, 120), (120, 80, 10), (40, 40, 40)

GO = [
    "................",
    "................",
    ".......#........",
    ".......##.......",
    ".......#g#......",
    ".......#gg#.....",
    ".#######ggg#....",
    ".#gggggggggg#...",
    ".#gggggggggg#...",
    ".#######ggg#....",
    ".......#gg#.....",
    ".......#g#......",
    ".......##.......",
    ".......#........",
    "................",
    "................",
]

LOCK = [
    ".........",
    ".........",
    "..#####..",
    ".##...##.",
    ".#.....#.",
    ".#.....#.",
    ".#.....#.",
    "#########",
    "#yyyyyyy#",
    "#yyyyyyy#",
    "#yyy#yyy#",
    "#yyy#yyy#",
    "#yyyyyyy#",
    "#yyyyyyy#",
    "#########",
    ".........",
]

DOWN = [
    "................",
    "................",
    "................",
    "......####......",
    "......#bb#......",
    "......#bb#......",
    "......#bb#......",
    "......#bb#......",
    "...####bb####...",
    "....#bbbbbb#....",
    ".....#bbbb#.....",
    "......#bb#......",
    ".......##.......",
    "................",
    "................",
    "................",
]

CROSS = [
    "................",
    "................",
    "................",
    "...rr......rr...",
    "...rrr....rrr...",
    "....rrr..rrr....",
    ".....rrrrrr.....",
    "......rrrr......",
    "......rrrr......",
    ".....rrrrrr.....",
    "....rrr..rrr....",
    "...rrr....rrr...",
    "...rr......rr...",
    "................",
    "................",
    "................",
]

PLAY = [
    "..............",
    "..............",
    "...#..........",
    "...##.........",
    "...#g#........",
    "...#gg#.......",
    "...#ggg#......",
    "...#gggg#.....",
    "...#gggg#.....",
    "...#ggg#......",
    "...#gg#.......",
    "...#g#........",
    "...##.........",
    "...#..........",
    "..............",
    "..............",
]

NEXT = [
    "..............",
    "..............",
    "..#.....kk....",
    "..##....kk....",
    "..#b#...kk....",
    "..#bb#..kk....",
    "..#bbb#.kk....",
    "..#bbbb#kk....",
    "..#bbbb#kk....",
    "..#bbb#.kk....",
    "..#bb#..kk....",
    "..#b#...kk....",
    "..##....kk....",
    "..#.....kk....",
    "..............",
    "..............",
]

MAGNIFIER = [
    "................",
    "...#####........",
    "..#ccccc#.......",
    ".#ccwcccc#......",
    ".#cwccccc#......",
    ".#ccccccc#......",
    ".#ccccccc#......",
    ".#ccccccc#......",
    "..#ccccc#k......",
    "...#####kkk.....",
    ".........kkk....",
    "..........kkk...",
    "...........kkk..",
    "............kk..",
    "................",
    "................",
]


def flipped_rows(grid):
    return list(reversed(grid))


def mirrored(grid):
    return [row[::-1] for row in grid]


def picture(grid, outline):
    width, height = len(grid[0]), len(grid)
    image = Image.new("RGB", (width, height), KEY)
    for y, row in enumerate(grid):
        assert len(row) == width, (y, row)
        for x, cell in enumerate(row):
            if cell == "#":
                image.putpixel((x, y), outline)
            elif cell != ".":
                image.putpixel((x, y), FILLS[cell])
    return image


TOOL_BARS = {
    132: [(GO, DARK_GREEN)],
    211: [(LOCK, BROWN)],
    213: [(DOWN, DARK_BLUE), (flipped_rows(DOWN), DARK_BLUE), (CROSS, DARK)],
    240: [(PLAY, DARK_GREEN), (mirrored(NEXT), DARK_BLUE), (NEXT, DARK_BLUE)],
    283: [(MAGNIFIER, DARK), (CROSS, DARK)],
}


def main():
    out = sys.argv[1]
    for bar_id, grids in TOOL_BARS.items():
        pictures = [picture(grid, outline) for grid, outline in grids]
        strip = Image.new("RGB", (sum(p.width for p in pictures), pictures[0].height), KEY)
        x = 0
        for p in pictures:
            strip.paste(p, (x, 0))
            x += p.width
        info = PngImagePlugin.PngInfo()
        info.add_text("Comment", "generated by tools/toolbar_pictures.py, do not edit")
        strip.save("%s/%d.png" % (out, bar_id), pnginfo=info, optimize=True)


if __name__ == "__main__":
    main()
