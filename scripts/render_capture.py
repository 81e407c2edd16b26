#!/usr/bin/env python3
"""Turns a terminal capture (`tmux capture-pane -e -p -N`) into an SVG picture.

The capture is text in UTF-8 with SGR escape sequences for the colours. Each line of the
capture is one screen row; the colours carry on from one row to the next, as tmux writes
a change of attributes only where one happens. The picture draws every cell in the 16
colours of a PC text screen, in a monospace font, with the cursor as the PC's underline.

Only the Python standard library is used. Rasterise the result with, for instance,
`rsvg-convert -o screen.png screen.svg` (Debian package librsvg2-bin).
"""

import argparse
import re
import sys
import unicodedata
from xml.sax.saxutils import escape

# The 16 colours of a PC text screen, by their PC numbers (0 black ... 14 yellow, 15 white).
PC_COLOURS = [
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
]

# ANSI colour n (SGR 30+n, 40+n) is PC colour ANSI_TO_PC[n]; the bright ones (90+n,
# 100+n) add 8. ANSI orders red before blue, the PC blue before red.
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]

# A terminal's own colours, before any SGR: light grey on black, as a PC starts.
DEFAULT_FG = 7
DEFAULT_BG = 0

CELL_W = 10
CELL_H = 20
FONT_SIZE = 16
BASELINE = 15
MARGIN = 10

SGR = re.compile(r"\x1b\[([0-9;:]*)m")
OTHER_ESCAPE = re.compile(r"\x1b(\[[0-?]*[ -/]*[@-~]|\][^\x07\x1b]*(\x07|\x1b\\)|[@-Z\\-_])")


def xterm_colour(n):
    """The colour of xterm palette entry n as '#rrggbb' (the first 16 are the PC ones)."""
    if n < 8:
        return PC_COLOURS[ANSI_TO_PC[n]]
    if n < 16:
        return PC_COLOURS[ANSI_TO_PC[n - 8] + 8]
    if n < 232:
        n -= 16
        levels = [0, 95, 135, 175, 215, 255]
        r, g, b = levels[n // 36], levels[(n // 6) % 6], levels[n % 6]
        return "#%02x%02x%02x" % (r, g, b)
    grey = 8 + 10 * (n - 232)
    return "#%02x%02x%02x" % (grey, grey, grey)


class Style:
    """The attributes in force: colours as palette numbers or '#rrggbb', and the flags."""

    def __init__(self):
        self.reset()

    def reset(self):
        self.fg = None  # None: the terminal's default
        self.bg = None
        self.bold = False
        self.underline = False
        self.reverse = False
        self.hidden = False

    def apply(self, params):
        """Applies one SGR sequence's parameters (the text between '[' and 'm')."""
        codes = [int(p) if p.isdigit() else 0 for p in re.split(r"[;:]", params)] if params else [0]
        i = 0
        while i < len(codes):
            c = codes[i]
            if c == 0:
                self.reset()
            elif c == 1:
                self.bold = True
            elif c == 22:
                self.bold = False
            elif c == 4:
                self.underline = True
            elif c == 24:
                self.underline = False
            elif c == 7:
                self.reverse = True
            elif c == 27:
                self.reverse = False
            elif c == 8:
                self.hidden = True
            elif c == 28:
                self.hidden = False
            elif 30 <= c <= 37:
                self.fg = c - 30
            elif 90 <= c <= 97:
                self.fg = c - 90 + 8
            elif c == 39:
                self.fg = None
            elif 40 <= c <= 47:
                self.bg = c - 40
            elif 100 <= c <= 107:
                self.bg = c - 100 + 8
            elif c == 49:
                self.bg = None
            elif c in (38, 48) and i + 1 < len(codes):
                colour = None
                if codes[i + 1] == 5 and i + 2 < len(codes):
                    colour = codes[i + 2]
                    i += 2
                elif codes[i + 1] == 2 and i + 4 < len(codes):
                    colour = "#%02x%02x%02x" % tuple(min(v, 255) for v in codes[i + 2:i + 5])
                    i += 4
                if c == 38:
                    self.fg = colour
                else:
                    self.bg = colour
            # Blink, italics and the rest have no look of their own here.
            i += 1

    def colours(self):
        """The cell's foreground and background as '#rrggbb'."""
        fg = self.fg
        if fg is None:
            fg = DEFAULT_FG
        if self.bold and isinstance(fg, int) and fg < 8:
            fg += 8  # a PC shows bold as the bright colour
        bg = DEFAULT_BG if self.bg is None else self.bg
        fg = fg if isinstance(fg, str) else xterm_colour(fg)
        bg = bg if isinstance(bg, str) else xterm_colour(bg)
        if self.reverse:
            fg, bg = bg, fg
        if self.hidden:
            fg = bg
        return fg, bg


def parse(capture, columns, rows):
    """The screen as rows of cells (char, fg, bg, underline); missing cells are blank."""
    style = Style()
    blank = lambda: (" ",) + style.colours() + (False,)
    screen = []
    lines = capture.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for line in lines[:rows]:
        row = []
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                style.apply(m.group(1))
                pos = m.end()
                continue
            m = OTHER_ESCAPE.match(line, pos)
            if m:
                pos = m.end()
                continue
            ch = line[pos]
            pos += 1
            if unicodedata.category(ch) in ("Mn", "Me") and row:
                prev = row[-1]
                row[-1] = (prev[0] + ch,) + prev[1:]
                continue
            if ch < " ":
                continue
            fg, bg = style.colours()
            row.append((ch, fg, bg, style.underline))
            if unicodedata.east_asian_width(ch) in ("W", "F"):
                row.append(("", fg, bg, style.underline))
        while len(row) < columns:
            row.append(blank())
        screen.append(row[:columns])
    while len(screen) < rows:
        screen.append([blank() for _ in range(columns)])
    return screen


def render(screen, cursor, font):
    """The SVG text of the screen, with the cursor (column, row from 0) or None."""
    rows = len(screen)
    columns = len(screen[0]) if rows else 0
    width = columns * CELL_W + 2 * MARGIN
    height = rows * CELL_H + 2 * MARGIN
    out = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (width, height, width, height),
        '<rect x="0" y="0" width="%d" height="%d" fill="%s"/>'
        % (width, height, PC_COLOURS[DEFAULT_BG]),
        '<g shape-rendering="crispEdges">',
    ]
    for r, row in enumerate(screen):
        y = MARGIN + r * CELL_H
        c = 0
        while c < columns:
            bg = row[c][2]
            end = c
            while end < columns and row[end][2] == bg:
                end += 1
            out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                       % (MARGIN + c * CELL_W, y, (end - c) * CELL_W, CELL_H, bg))
            c = end
    out.append("</g>")
    out.append('<g font-family="%s" font-size="%d">' % (escape(font, {'"': "&quot;"}), FONT_SIZE))
    for r, row in enumerate(screen):
        y = MARGIN + r * CELL_H + BASELINE
        c = 0
        while c < columns:
            ch, fg, _, underline = row[c]
            if ch in (" ", ""):
                if underline:
                    out.append(underline_rect(c, r, fg))
                c += 1
                continue
            # One text element per run of visible cells in one colour, each glyph placed
            # on its own cell so that the grid stays exact whatever the font's advance.
            xs, text = [], []
            while c < columns and row[c][0] not in (" ", "") and row[c][1] == fg:
                xs.append(str(MARGIN + c * CELL_W))
                text.append(row[c][0])
                if row[c][3]:
                    out.append(underline_rect(c, r, fg))
                c += 1
            out.append('<text x="%s" y="%d" fill="%s">%s</text>'
                       % (" ".join(xs), y, fg, escape("".join(text))))
    out.append("</g>")
    if cursor is not None:
        col, row_index = cursor
        if 0 <= row_index < rows and 0 <= col < columns:
            fg = screen[row_index][col][1]
            out.append('<rect x="%d" y="%d" width="%d" height="2" fill="%s"/>'
                       % (MARGIN + col * CELL_W, MARGIN + row_index * CELL_H + CELL_H - 4,
                          CELL_W, fg))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def underline_rect(c, r, fg):
    return ('<rect x="%d" y="%d" width="%d" height="1" fill="%s"/>'
            % (MARGIN + c * CELL_W, MARGIN + r * CELL_H + CELL_H - 3, CELL_W, fg))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("capture", help="file written by tmux capture-pane -e -p -N")
    parser.add_argument("svg", help="the SVG file to write")
    parser.add_argument("--columns", type=int, default=80)
    parser.add_argument("--rows", type=int, default=25)
    parser.add_argument("--cursor", metavar="COLUMN,ROW",
                        help="cursor cell, counted from 0 (as tmux's cursor_x,cursor_y)")
    parser.add_argument("--font", default="DejaVu Sans Mono, monospace")
    args = parser.parse_args(argv)

    with open(args.capture, encoding="utf-8", errors="replace") as f:
        capture = f.read()
    cursor = None
    if args.cursor:
        col, row = args.cursor.split(",")
        cursor = (int(col), int(row))
    screen = parse(capture, args.columns, args.rows)
    with open(args.svg, "w", encoding="utf-8") as f:
        f.write(render(screen, cursor, args.font))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
