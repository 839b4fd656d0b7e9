#!/usr/bin/env python3
"""Draws a trace-event JSON file (aot-player --trace) as an SVG timeline.

A lane for the main thread, one for the engine's workers together, and one for each other named
thread (the runtime's warm-up). One bar per span, nested or overlapping spans on rows below, coloured by the
kind of work (the legend says which), labelled when the whole label fits; every bar's tooltip
gives its name, what it worked on and how long it took. Log lines are the marks along the top
of their lane.

    tools/trace-timeline.py boot.trace.json docs/boot-timeline.svg [--title TEXT]
    tools/trace-timeline.py --check docs/boot-timeline.svg boot.trace.json

--check compares a drawn picture with a fresh trace by names, not times: the span names of
each lane, and their order on the main thread (a web request read may be on either lane, and a
bundle preread or a library's exports read ahead may be skipped). It exits 1 and says what differs when they no
longer match (redraw with ./dev timeline).
"""
import argparse
import html
import json
import re
import sys
import xml.etree.ElementTree as ET

ROW = 18           # height of one row of bars
LABEL_WIDTH = 90   # the lanes' name column
WIDTH = 1200       # whole picture
CHAR = 5.6         # width of a label character at the font size used (a little over the mean)
MIN_BAR = 2.0      # narrower spans are drawn this wide, so every span shows
LEGEND_ROW = 16

# The kinds of work, by span name; the first that matches gives the colour.
KINDS = [
    ("JVM", "#9c755f", re.compile(r"^JVM ")),
    ("modules and metadata", "#4e79a7",
     re.compile(r"^(hot-update load|metadata|module load|signature check|mapping$|symbols|"
                r"type verification)")),
    ("bundles and scenes", "#59a14f",
     re.compile(r"(bundle|scene|web request|essential preload|mapping load)")),
    ("startup and preload", "#f28e2b",
     re.compile(r"^(startup task|deferred preload|remaining preload|shader warm-up)")),
    ("other", "#bab0ac", re.compile(r"")),
]
MARKS = [("I", "#999999", "info line"), ("W", "#ff7f0e", "warning"), ("E", "#d62728", "error")]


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


def lane_of(names, tid):
    name = names.get(tid, "thread %d" % tid)
    return "main" if name == "main" else "workers" if name.startswith("worker") else name


def lane_key(lane):
    return (0 if lane == "main" else 1 if lane == "workers" else 3 if lane == "any lane" else 2,
            lane)


def in_order(spans):
    # Parents before the spans they hold; the name settles a tie of equal times.
    return sorted(spans, key=lambda s: (s[1], -s[2], s[3]))


# Work that runs on whichever thread comes to it first: a blocking web request is run by the
# thread that waits for it unless a worker has begun it, so its lane depends on timing.
ANY_LANE = {"web request read"}
# Reading ahead that is skipped when the main thread read the asset, or the library, first.
MAY_BE_SKIPPED = {"bundle preread", "precompiled exports"}


def summary(lanes):
    """What --check compares: the main lane's names in order, the other lanes' sorted, and
    the spans of any lane by count."""
    kept = {lane: [n for n in names if n not in ANY_LANE | MAY_BE_SKIPPED]
            for lane, names in lanes.items()}
    result = {lane: (names if lane == "main" else sorted(names)) for lane, names in kept.items()}
    result["any lane"] = sorted(n for names in lanes.values() for n in names if n in ANY_LANE)
    return result


def trace_summary(names, spans):
    lanes = {}
    for span in in_order(spans):
        lanes.setdefault(lane_of(names, span[0]), []).append(span[3])
    return summary(lanes)


def picture_summary(path):
    lanes = {}
    for element in ET.parse(path).iter("{http://www.w3.org/2000/svg}rect"):
        if element.get("class") == "span":
            lanes.setdefault(element.get("data-lane"), []).append(element.get("data-name"))
    return summary(lanes)


def kind(name):
    return next(k for k in KINDS if k[2].search(name))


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

    lanes = []  # (lane, placed: list of (span, row), rows)
    for lane in sorted({lane_of(names, s[0]) for s in spans}, key=lane_key):
        mine = in_order(s for s in spans if lane_of(names, s[0]) == lane)
        row_ends, placed = [], []
        for span in mine:
            # A row whose last bar, as drawn, ends before this one begins.
            drawn_end = max(x(span[2]), x(span[1]) + MIN_BAR)
            row = next((r for r, e in enumerate(row_ends) if e <= x(span[1])), len(row_ends))
            if row == len(row_ends):
                row_ends.append(drawn_end)
            else:
                row_ends[row] = drawn_end
            placed.append((span, row))
        lanes.append((lane, placed, len(row_ends)))

    top = 50
    lanes_height = sum(rows * ROW + 14 for _, _, rows in lanes)
    legend_top = top + lanes_height + 10
    height = legend_top + LEGEND_ROW * 2 + 10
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
                   % (px, top - 12, px, top + lanes_height))
        out.append('<text x="%.1f" y="%d" text-anchor="middle" fill="#666">%g ms</text>'
                   % (px, top - 16, t))
        t += step
    y = top
    for lane, placed, rows in lanes:
        lane_height = rows * ROW + 8
        threads = len({s[0] for s, _ in placed})
        out.append('<rect x="0" y="%d" width="%d" height="%d" fill="#f7f7f7"/>'
                   % (y, WIDTH, lane_height))
        out.append('<text x="8" y="%d" font-weight="bold">%s</text>' % (y + 13, html.escape(lane)))
        if lane == "workers":
            out.append('<text x="8" y="%d" fill="#666">%d threads</text>' % (y + 25, threads))
        for mtid, ts, level in marks:
            if lane_of(names, mtid) == lane:
                colour = next((c for l, c, _ in MARKS if l == level), "#999999")
                out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" stroke="%s"/>'
                           % (x(ts), y, x(ts), y + 4, colour))
        for (tid, b, e, name, detail), row in placed:
            bx, bw = x(b), max(x(e) - x(b), MIN_BAR)
            by = y + 5 + row * ROW
            label = name + (" " + short(detail) if detail else "")
            tip = "%s (%s, %.2f ms)" % (label, names.get(tid, "thread %d" % tid), (e - b) / 1000.0)
            out.append('<rect class="span" data-lane="%s" data-name="%s" x="%.1f" y="%d" '
                       'width="%.1f" height="%d" rx="2" fill="%s"><title>%s</title></rect>'
                       % (html.escape(lane), html.escape(name), bx, by, bw, ROW - 3,
                          kind(name)[1], html.escape(tip)))
            # A label is shown whole or not at all; the name alone when the detail does not fit.
            room = bw - 4
            text = next((t for t in (label, name) if len(t) * CHAR <= room), None)
            if text:
                out.append('<text x="%.1f" y="%d" fill="white">%s</text>'
                           % (bx + 2, by + ROW - 7, html.escape(text)))
        y += lane_height + 6
    # The legend: the kinds of work, then the log marks.
    lx = 10
    ly = legend_top
    out.append('<text x="%d" y="%d" fill="#333" font-weight="bold">bars</text>' % (lx, ly + 10))
    lx += 40
    for label, colour, _ in KINDS:
        out.append('<rect x="%d" y="%d" width="12" height="10" rx="2" fill="%s"/>' % (lx, ly + 1, colour))
        out.append('<text x="%d" y="%d" fill="#333">%s</text>' % (lx + 16, ly + 10, html.escape(label)))
        lx += 16 + int(len(label) * CHAR) + 18
    lx, ly = 10, ly + LEGEND_ROW
    out.append('<text x="%d" y="%d" fill="#333" font-weight="bold">marks</text>' % (lx, ly + 10))
    lx += 40
    for _, colour, label in MARKS:
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"/>'
                   % (lx + 6, ly, lx + 6, ly + 10, colour))
        out.append('<text x="%d" y="%d" fill="#333">%s</text>' % (lx + 16, ly + 10, html.escape(label)))
        lx += 16 + int(len(label) * CHAR) + 18
    out.append('<text x="%d" y="%d" fill="#666">%s</text>' % (
        lx + 20, ly + 10, html.escape("hover a bar for its name, thread and duration")))
    out.append("</svg>")
    return "\n".join(out) + "\n"


def check(svg, trace):
    names, spans, _ = load(trace)
    drawn, fresh = picture_summary(svg), trace_summary(names, spans)
    if drawn == fresh:
        return 0
    for lane in sorted(set(drawn) | set(fresh), key=lane_key):
        if drawn.get(lane) != fresh.get(lane):
            print("trace-timeline: lane %s differs\n  drawn: %s\n  fresh: %s"
                  % (lane, drawn.get(lane), fresh.get(lane)))
    print("trace-timeline: %s no longer shows a boot; redraw it with ./dev timeline" % svg)
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare the picture (first) with a fresh trace (second)")
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("--title", default="aot-player: sample boot")
    args = parser.parse_args()
    if args.check:
        sys.exit(check(args.first, args.second))
    names, spans, marks = load(args.first)
    svg = draw(names, spans, marks, args.title)
    with open(args.second, "w", encoding="utf-8") as f:
        f.write(svg)


if __name__ == "__main__":
    main()
