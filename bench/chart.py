#!/usr/bin/python3
"""Draws bench/RESULTS.md as a chart: every ratio against its baseline of the
same run, one bar per run (tmpfs, the disk, 2 cores), with its goal marked;
times against a baseline's (the one PNG file against Pillow, the start-up
against pngtopam); and peak resident sizes against their goals.

    bench/chart.py [RESULTS.md [RESULTS.svg]]

scripts/bench runs it after writing RESULTS.md; it reads nothing but that
file, so it draws any results file again (defaults: bench/RESULTS.md and
bench/RESULTS.svg beside it). Uses Debian's python3-matplotlib.
"""
import re
import sys
import textwrap
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

# The same file for the same results: no date, fixed element ids.
matplotlib.rcParams["svg.hashsalt"] = "pxr-bench"
matplotlib.rcParams["svg.fonttype"] = "none"


def number(text):
    """The first number in a cell ("0.89×", "≥ 5.6×", "6.6 MiB"), or None."""
    m = re.search(r"-?\d+(?:\.\d+)?", text or "")
    return float(m.group()) if m else None


def tables(markdown):
    """(section heading, header cells, rows of cells) of every table."""
    section, header, rows, found = "", None, [], []
    for line in markdown.splitlines() + [""]:
        if line.startswith("## "):
            section = line[3:].strip()
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if header is None:
                header = cells
            elif not all(re.fullmatch(r":?-+:?", c) for c in cells):
                rows.append(cells)
            continue
        if header is not None:
            found.append((section, header, rows))
        header, rows = None, []
    return found


def run_name(section):
    """A short name for a run's section: "tmpfs", "ext4", "2 cores"."""
    if section.startswith("2 cores"):
        return "2 cores, tmpfs"
    m = re.search(r"\((.*?)\)", section)
    return "disk (" + m.group(1) + ")" if "disk" in section and m else "tmpfs" if "tmpfs" in section else section


def time_goal(cell):
    """The goal on time in a goal cell: "≤ 1.5×", or "time ≤ 0.5×, size ≤ 1×"."""
    m = re.search(r"time ≤ (\d+(?:\.\d+)?)", cell)
    if m:
        return float(m.group(1))
    return None if "size" in cell else number(cell)


def collect(markdown):
    """Per panel, keyed by its title: its rows, each {run: (value, place)},
    the rows' goals, and whether more is better."""
    panels = {}

    def panel(title, more_is_better):
        return panels.setdefault(title, ({}, {}, more_is_better))[:2]

    for table, (section, header, rows) in enumerate(tables(markdown)):
        run = run_name(section)
        # Speed against a baseline: the benchmarks' main table.
        if "ratio" in header and "goal" in header:
            values, goals = panel("Speed against the baseline of the same run (higher is faster; | the goal)", True)
            b, base, r, g = (header.index(k) for k in ("benchmark", "baseline", "ratio", "goal"))
            for row, cells in enumerate(rows):
                place = (table, row)
                m = re.search(r"\((.*)\)", cells[base])
                label = f"{cells[b]}\nagainst {m.group(1) if m else cells[base]}"
                values.setdefault(label, {})[run] = (number(cells[r]), place)
                if number(cells[g]) is not None:
                    goals[label] = number(cells[g])
            continue
        # Time against a baseline's ("time / Pillow's", "/ pngtopam's"): the
        # one PNG file, the start-up.
        against = next((h for h in header if re.match(r"(time )?/ ", h)), None)
        if against is not None:
            baseline = against.split("/ ", 1)[1]
            values, goals = panel(f"{header[0]}: time against {baseline} (lower is faster; | the goal)", False)
            t = header.index(against)
            g = header.index("goal") if "goal" in header else None
            for row, cells in enumerate(rows):
                place = (table, row)
                if number(cells[t]) == 1.0 and not (g is not None and cells[g]):
                    continue  # the baseline itself: the line at 1
                label = re.sub(r"-j \d+ \(all\)", "all cores", cells[0])
                label = re.sub(r"--level 1, -j \d+$", "--level 1, all cores", label)
                values.setdefault(label, {})[run] = (number(cells[t]), place)
                if g is not None and time_goal(cells[g]) is not None:
                    goals[label] = time_goal(cells[g])
            continue
        if header and header[0].startswith("peak resident size"):
            values, goals = panel(header[0][:1].upper() + header[0][1:] + ", MiB (| the goal)", False)
            p, g = header.index("peak"), header.index("goal")
            for row, cells in enumerate(rows):
                place = (table, row)
                values.setdefault(cells[0], {})[run] = (number(cells[p]), place)
                if number(cells[g]) is not None:
                    goals[cells[0]] = number(cells[g])
    return panels


def ordered(values):
    """The rows in the order of the run that has most of them, then the rest."""
    runs = {}
    for label, by_run in values.items():
        for run, (_, place) in by_run.items():
            runs.setdefault(run, []).append((place, label))
    longest = [label for _, label in sorted(max(runs.values(), key=len, default=[]))]
    return longest + [label for label in values if label not in longest]


def draw(panels, out):
    # The runs in the order of their rows' count: the full runs, then the 2-core one.
    counts = {}
    for values, _, _ in panels.values():
        for by_run in values.values():
            for run in by_run:
                counts[run] = counts.get(run, 0) + 1
    runs = sorted(counts, key=lambda run: -counts[run])
    colours = dict(zip(runs, ["#4878a8", "#e49444", "#6a9f58", "#b65c5c", "#8e6bb0"]))
    drawn = [(k, v) for k, v in panels.items() if v[0]]
    heights = [max(2.0, 0.2 * len(v[0]) * max(1, len(runs)) + 0.8) for _, v in drawn]
    fig, axes = plt.subplots(len(drawn), 1, figsize=(11, sum(heights)), squeeze=False,
                             gridspec_kw={"height_ratios": heights})
    for ax, (title, (values, goals, more_is_better)) in zip(axes[:, 0], drawn):
        labels = ordered(values)
        bar = 0.8 / max(1, len(runs))
        for i, run in enumerate(runs):
            ys = [y + (i - (len(runs) - 1) / 2) * bar for y in range(len(labels))]
            xs = [values[label].get(run, (None, 0))[0] for label in labels]
            points = [(y, x) for y, x in zip(ys, xs) if x is not None]
            if points:
                ax.barh([y for y, _ in points], [x for _, x in points], height=bar, color=colours[run], label=run)
                for y, x in points:
                    ax.text(x, y, f" {x:g}", va="center", fontsize=7)
        for y, label in enumerate(labels):
            if label in goals:
                goal = goals[label]
                ax.plot([goal, goal], [y - 0.45, y + 0.45], color="black", linewidth=2)
        if not more_is_better and " time against " in title:
            ax.axvline(1.0, color="#888888", linestyle="--", linewidth=1)
        wrapped = ["\n".join(textwrap.fill(line, 56) for line in label.split("\n")) for label in labels]
        ax.set_yticks(range(len(labels)), wrapped, fontsize=7)
        ax.invert_yaxis()
        ax.set_title(title, fontsize=9, loc="left")
        ax.tick_params(axis="x", labelsize=7)
        ax.grid(axis="x", color="#dddddd", linewidth=0.5)
        ax.set_axisbelow(True)
        ax.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.0, 1.0))
    fig.tight_layout()
    fig.savefig(out, metadata={"Date": None} if str(out).endswith(".svg") else None)


def main(argv):
    results = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent / "RESULTS.md"
    out = Path(argv[2]) if len(argv) > 2 else results.with_suffix(".svg")
    panels = collect(results.read_text())
    if not any(values for values, _, _ in panels.values()):
        sys.exit(f"bench/chart.py: {results} holds no table of results")
    draw(panels, out)
    print(f"bench/chart.py: drew {out}")


if __name__ == "__main__":
    main(sys.argv)
