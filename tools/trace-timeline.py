#!/usr/bin/env python3
"""Draws a trace-event JSON file (aot-player --trace) as an SVG timeline.

One lane per thread that did traced work (main first, then the workers), one bar per span,
nested spans below their parent, labelled with the span's name and what it worked on; log
lines are the thin marks along the top of their thread's lane.

    tools/trace-timeline.py boot.trace.json docs/boot-timeline.svg [--title TEXT]
"""
import argparse
import html
import json
import re
import sys

ROW = 18          # height of one row of bars
LABEL_WIDTH = 110  # the thread names' column
WIDTH = 1200       # whole picture
CHAR = 6.2         # average width of a label character at the font size used
PALETTE = ["#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2", "#edc948", "#b07aa1",
           "#ff9da7", "#9c755f", "#bab0ac"]


def load(path):
    with open(path, encoding="utf-8") as f:
        document = json.load(f)
    events = document["traceEvents"] if isinstance(document, dict) else document
    names, spans, marks, opened = {}, [], [], {}
    for e in events:
        ph = e.get("ph")
        if ph == "M" and e.get("name") == "thread_name":
            names[e["tid"]] = e["args"]["name"]
        elif ph == "X":
            spans.append((e["tid"], e["ts"], e["ts"] + e.get("dur", 0), e["name"],
                          e.get("args", {}).get("detail", "")))
        elif ph == "b":
            opened[(e.get("cat"), e["id"])] = e
        elif ph == "e":
            b = opened.pop((e.get("cat"), e["id"]), None)
            if b is not None:
                spans.append((b["tid"], b["ts"], e["ts"], b["name"],
                              b.get("args", {}).get("detail", "")))
        elif ph == "i":
            marks.append((e["tid"], e["ts"], e.get("args", {}).get("level", "")))
    return names, spans, marks


def lane_order(names, tid):
    name = names.get(tid, "thread %d" % tid)
    number = re.search(r"(\d+)$", name)
    return (0 if name == "main" else 1, int(number.group(1)) if number else 0, name)


def short(detail):
    # Locations are long; their last part names the bundle or file.
    return detail.rstrip("/").rsplit("/", 1)[-1] if detail else ""


def draw(names, spans, marks, title):
    if not spans:
        sys.exit("trace-timeline: the trace has no spans")
    start = min(s[1] for s in spans)
    end = max(s[2] for s in spans)
    scale = (WIDTH - LABEL_WIDTH - 20) / max(end - start, 1.0)
    x = lambda ts: LABEL_WIDTH + (ts - start) * scale

    colours = {}
    lanes = []  # (tid, rows: list of (span, row))
    for tid in sorted({s[0] for s in spans}, key=lambda t: lane_order(names, t)):
        mine = sorted((s for s in spans if s[0] == tid), key=lambda s: (s[1], -s[2]))
        row_ends, placed = [], []
        for span in mine:
            row = next((r for r, e in enumerate(row_ends) if e <= span[1]), len(row_ends))
            if row == len(row_ends):
                row_ends.append(span[2])
            else:
                row_ends[row] = span[2]
            placed.append((span, row))
        lanes.append((tid, placed, len(row_ends)))

    top = 50
    height = top + sum(rows * ROW + 14 for _, _, rows in lanes) + 30
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="10">' % (WIDTH, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="10" y="18" font-size="14" font-weight="bold">%s</text>' % html.escape(title)]
    # Time axis: a tick every "nice" number of milliseconds.
    total_ms = (end - start) / 1000.0
    step = next(s for s in (1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000)
                if total_ms / s <= 12)
    t = 0.0
    while t <= total_ms + 1e-9:
        px = x(start + t * 1000.0)
        out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="#ddd"/>'
                   % (px, top - 12, px, height - 20))
        out.append('<text x="%.1f" y="%d" text-anchor="middle" fill="#666">%g ms</text>'
                   % (px, top - 16, t))
        t += step
    y = top
    for tid, placed, rows in lanes:
        lane_height = rows * ROW + 8
        out.append('<rect x="0" y="%d" width="%d" height="%d" fill="#f7f7f7"/>'
                   % (y, WIDTH, lane_height))
        out.append('<text x="8" y="%d" font-weight="bold">%s</text>'
                   % (y + 13, html.escape(names.get(tid, "thread %d" % tid))))
        for mtid, ts, level in marks:
            if mtid == tid:
                colour = {"E": "#d62728", "W": "#ff7f0e"}.get(level, "#999")
                out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="%s"/>'
                           % (x(ts), y, x(ts), y + 4, colour))
        for (span_tid, b, e, name, detail), row in placed:
            colour = colours.setdefault(name, PALETTE[len(colours) % len(PALETTE)])
            bx, bw = x(b), max(x(e) - x(b), 1.0)
            by = y + 5 + row * ROW
            label = name + (" " + short(detail) if detail else "")
            tip = "%s (%.2f ms)" % (label, (e - b) / 1000.0)
            out.append('<rect x="%.1f" y="%d" width="%.1f" height="%d" rx="2" fill="%s">'
                       '<title>%s</title></rect>'
                       % (bx, by, bw, ROW - 3, colour, html.escape(tip)))
            fits = int((bw - 4) / CHAR)
            if fits >= 3:
                text = label if len(label) <= fits else label[:fits - 1] + "…"
                out.append('<text x="%.1f" y="%d" fill="white">%s</text>'
                           % (bx + 2, by + ROW - 7, html.escape(text)))
        y += lane_height + 6
    out.append('<text x="10" y="%d" fill="#666">%s</text>' % (
        height - 6, html.escape("bars: spans (hover for name and duration); marks: log lines")))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("trace")
    parser.add_argument("svg")
    parser.add_argument("--title", default="aot-player: sample boot")
    args = parser.parse_args()
    names, spans, marks = load(args.trace)
    svg = draw(names, spans, marks, args.title)
    with open(args.svg, "w", encoding="utf-8") as f:
        f.write(svg)


if __name__ == "__main__":
    main()
