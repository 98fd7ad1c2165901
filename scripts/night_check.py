#!/usr/bin/env python3
"""Judges one recording of scripts/night_figures.sh on its own, sharing no code
with the program: the data file's rows and session_data.json against the
wall-clock times of the faults and of the analysed seconds the page received.

Usage: night_check.py <folder with run.json and session/>

Each row stands for one second of sound from its stamp on. The data file
writes the stamp in local whole seconds; the page's "analysis" event of the
same second carries it in milliseconds, so each row takes that stamp (a row
the page never saw, as while its web process was dead, keeps the fraction of
the row before it). A recorded interruption runs from a validity change to
"not valid" to the next change to "valid" (or to the end).

The capture time of a row's first sample: between two faults that lose input
the sound server's null sink renders its samples on the system clock without
a break (after a stall it renders what it owes at once), so the rows of such
a stretch are consecutive seconds of one sample clock: the j-th row's first
sample was captured at A + j s. A row's second is whole only once its last
sample was captured, so A + j s + 1 s is at most the wall clock at which the
page received that row; A is taken as the least of those bounds over the
stretch. It is late by at most the shortest delivery from capture to the page
seen in the stretch (buffering, analysis, the page's bridge).

Whether a fault that should lose nothing (a stall of the sound server, the
program held still, the page's crash) lost sound is measured the same way:
the rows' count against the wall clock. With no sound lost, the earliest
reception of the rows after the fault, less one second per row, is that of
the rows before it; the amount by which it is later is sound that never
became a row. From half a second on the fault lost input, and a recorded
interruption is then due; short of it, none may be recorded.

The check fails on a second or more unaccounted or counted twice, on rows
overlapping, on rows + interrupted seconds other than the span's whole
seconds, on a fault that lost input with no recorded interruption, on an
interruption where nothing was lost, and on any notice the window showed of
a loss of 0 s: a "Measuring again since ..." whose two times are the same
second, or a length "(0 s)", and a "No level is measured since ..." where no
sound was lost (near no fault that lost input and no recorded interruption).
Every stream's longest data callback is shown, the one in processor time
marked where it reaches the goal of 10 ms; that does not fail the check, as a
loaded machine may exceed it. A stream that logged no figure is not among
them.
"""

import calendar
import json
import re
import sys
import time
from datetime import datetime
from pathlib import Path

RFC3339 = re.compile(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d+))?(Z|[+-]\d\d:\d\d)$")
MEASURING_AGAIN = re.compile(r"^Measuring again since (\d\d:\d\d:\d\d): no level was measured from (\d\d:\d\d:\d\d) "
                             r"to (\d\d:\d\d:\d\d) \((.+)\)\.$")
NOT_MEASURED = "No level is measured since "
CALLBACK = re.compile(r"longest data callback took ([\d.]+) ms(?: \(([\d.]+) ms of processor time\))?")
# Sound lost from this on makes a recorded interruption due.
LOST_INPUT_MS = 500
CALLBACK_GOAL_MS = 10.0


def ms_of(text):
    """Milliseconds since the epoch of an RFC 3339 stamp."""
    m = RFC3339.match(text)
    if not m:
        raise ValueError(f"not an RFC 3339 stamp: {text!r}")
    y, mo, d, h, mi, s, frac, zone = m.groups()
    seconds = calendar.timegm((int(y), int(mo), int(d), int(h), int(mi), int(s)))
    if zone != "Z":
        sign = 1 if zone[0] == "+" else -1
        seconds -= sign * (int(zone[1:3]) * 3600 + int(zone[4:6]) * 60)
    return seconds * 1000 + (int((frac or "0")[:3].ljust(3, "0")))


def utc(ms):
    return datetime.utcfromtimestamp(ms / 1000).strftime("%H:%M:%S.%f")[:-3]


def local_second(date, clock):
    """The epoch second of a row's local date and time, in this process's time zone."""
    return int(time.mktime(time.strptime(f"{date} {clock}", "%Y-%m-%d %H:%M:%S")))


def union_length(intervals):
    total, end = 0, None
    for a, b in sorted(intervals):
        if end is None or a > end:
            total += b - a
            end = b
        elif b > end:
            total += b - end
            end = b
    return total


def holes(intervals, lo, hi):
    """Stretches of [lo, hi) covered by none of the intervals."""
    found, at = [], lo
    for a, b in sorted(intervals):
        if a > at:
            found.append((at, min(a, hi)))
        at = max(at, b)
        if at >= hi:
            break
    if at < hi:
        found.append((at, hi))
    return [(a, b) for a, b in found if b > a]


def clip(interval, lo, hi):
    return (max(interval[0], lo), min(interval[1], hi))


def zero_loss(text):
    """A notice of a loss of 0 s: its two times the same second, or its length "0 s"."""
    m = MEASURING_AGAIN.match(text)
    return bool(m and m.group(2) == m.group(3)) or "(0 s)" in text


def sound_lost(faults, stamps, arrivals):
    """The sound each fault lost, in ms: how much later the rows after it,
    counted against the wall clock, reached the page than those before it
    (from 2 s after the fault before to 2 s before it, and from 2 s after it
    to 2 s before the next). None where the page saw no row on a side."""
    bounds = [None if at is None else at - 1000 - i * 1000 for i, at in enumerate(arrivals)]
    spans = [(ms_of(f["start"]), ms_of(f["end"])) for f in faults]

    def least(lo, hi):
        return min((x for x, stamp in zip(bounds, stamps)
                    if x is not None and (lo is None or stamp >= lo) and (hi is None or stamp + 1000 <= hi)), default=None)

    lost = []
    for a, b in spans:
        before = max((e for s, e in spans if e < a), default=None)
        after = min((s for s, e in spans if s > b), default=None)
        early = least(None if before is None else before + 2000, a - 2000)
        late = least(b + 2000, None if after is None else after - 2000)
        lost.append(None if early is None or late is None else late - early)
    return lost


def callbacks_of(log):
    """Each stream's longest data callback from the program's log, in its
    order: (on the clock, in processor time or None) in ms."""
    found = []
    if log.exists():
        for line in log.read_text(errors="replace").splitlines():
            m = CALLBACK.search(line)
            if m:
                found.append((float(m.group(1)), float(m.group(2)) if m.group(2) else None))
    return found


def main(folder):
    folder = Path(folder)
    run = json.loads((folder / "run.json").read_text())
    summary = folder / "session" / "session_data.json"
    if summary.exists():
        data = json.loads(summary.read_text())
    else:
        # Never stopped: the rows on disk against the time from Record to the
        # press of Stop Recording, with no interruption known.
        print("session_data.json missing: the recording was not stopped; the span is Record to Stop Recording")
        data = {"session": {"start_time": run["started_at"], "end_time": run["stop_pressed_at"]}}
    lines = (folder / "session" / "session_data.csv").read_text().split("\n")
    header = lines[2].split(",")
    date_at, time_at = header.index("date"), header.index("time")
    rows = [line.split(",") for line in lines[3:] if line]
    seconds = [local_second(r[date_at], r[time_at]) for r in rows]

    # The page's stamp of each second, with the wall clock at which it came.
    seen = {}
    for r in run["received"]:
        stamp = ms_of(r["stamp"])
        seen.setdefault(stamp // 1000, []).append((stamp, r["at"]))
    stamps, arrivals, unseen = [], [], 0
    for s in seconds:
        if seen.get(s):
            stamp, at = seen[s].pop(0)
        else:
            unseen += 1
            fraction = stamps[-1] % 1000 if stamps else 0
            stamp, at = s * 1000 + fraction, None
        stamps.append(stamp)
        arrivals.append(at)

    session = data["session"]
    start, end = ms_of(session["start_time"]), ms_of(session["end_time"])
    events = sorted(((ms_of(e["timestamp"]), e["valid"]) for e in data.get("stream_validity_events", [])))
    outages, lost_at = [], None
    for at, valid in events:
        if not valid and lost_at is None:
            lost_at = at
        elif valid and lost_at is not None:
            outages.append((lost_at, at))
            lost_at = None
    if lost_at is not None:
        outages.append((lost_at, end))

    row_spans = [(s, s + 1000) for s in stamps]
    inside = [clip(i, start, end) for i in row_spans + outages]
    inside = [i for i in inside if i[1] > i[0]]
    span = end - start
    covered = union_length(inside)
    unaccounted = holes(inside, start, end)
    twice = sum(b - a for a, b in inside) - covered
    steps = [b - a for a, b in zip(stamps, stamps[1:])]
    overlapping = [(i, d) for i, d in enumerate(steps) if d < 1000]
    same_second = sum(1 for a, b in zip(seconds, seconds[1:]) if a == b)
    outside = sum(
        (b - a) - max(0, min(b, end) - max(a, start)) for a, b in row_spans
    )

    # A fault lost input if it must (a dead or suspended server) or if it was
    # measured to.
    faults = run["faults"]
    for f, lost in zip(faults, sound_lost(faults, stamps, arrivals)):
        f["lost_ms"] = lost
        f["lost"] = f["lost_input"] or (lost is not None and lost >= LOST_INPUT_MS)

    # Stretches between faults that lose input, and the capture estimate in each.
    losses = [f for f in faults if f["lost"]]
    loss_starts = sorted(ms_of(f["start"]) for f in losses)
    stretches, current = [], []
    for i, stamp in enumerate(stamps):
        if current and any(stamps[current[-1]] <= t < stamp for t in loss_starts):
            stretches.append(current)
            current = []
        current.append(i)
    if current:
        stretches.append(current)
    worst, shortest_delivery = (0, None), []
    for stretch in stretches:
        bounds = [arrivals[i] - 1000 - j * 1000 for j, i in enumerate(stretch) if arrivals[i] is not None]
        if not bounds:
            continue
        anchor = min(bounds)
        shortest_delivery.append(
            min(arrivals[i] - (stamps[i] + 1000) for i in stretch if arrivals[i] is not None)
        )
        for j, i in enumerate(stretch):
            off = stamps[i] - (anchor + j * 1000)
            if abs(off) > abs(worst[0]):
                worst = (off, i)

    def outage_text(o):
        return f"{utc(o[0])} to {utc(o[1])} ({(o[1] - o[0]) / 1000:.3f} s)"

    print(f"recording               {session['start_time']} to {session['end_time']} ({span / 1000:.3f} s)")
    print(f"rows                    {len(rows)} (data_point_count {data.get('data_point_count')})")
    print(f"stream_invalid_seconds  {data.get('stream_invalid_seconds')}; recorded interruptions {len(outages)}, "
          f"{union_length(outages) / 1000:.3f} s; rows + invalid seconds = {len(rows) + (data.get('stream_invalid_seconds') or 0)}")
    print(f"rows the page never saw {unseen} (their fraction of a second taken from the row before)")
    print()
    print(f"seconds unaccounted     {sum(b - a for a, b in unaccounted) / 1000:.3f}")
    for a, b in unaccounted:
        if b - a >= 100:
            print(f"    {utc(a)} to {utc(b)} ({(b - a) / 1000:.3f} s)")
    print(f"seconds counted twice   {twice / 1000:.3f}")
    # The data file's own account: whole seconds from the start's to the end's.
    whole_span = end // 1000 - start // 1000
    accounted = len(rows) + int(data.get("stream_invalid_seconds") or 0)
    print(f"rows + interrupted      {accounted} against a span of {whole_span} whole seconds"
          f" ({'exact' if accounted == whole_span else 'off by ' + str(accounted - whole_span)})")
    # A notice that no level is measured tells of a loss: one shown near no
    # fault that lost input and no recorded interruption told of nothing lost.
    def near_loss(at):
        return any(a - 2000 <= at <= b + 20000 for a, b in
                   [(ms_of(f["start"]), ms_of(f["end"])) for f in faults if f["lost"]] + [o for o in outages if o[1] > o[0]])

    notices = run.get("notices")
    for n in notices or []:
        told = n["text"].startswith(NOT_MEASURED) and not near_loss(ms_of(n["at"]))
        n["zero"] = "  0-s LOSS" if zero_loss(n["text"]) else "  NOTHING LOST" if told else ""
    zero = [n for n in notices or [] if n["zero"]]
    if notices is None:
        print("notices of a 0-s loss   not known: this run kept no notices")
    else:
        unlost = sum(1 for n in zero if n["zero"] == "  NOTHING LOST")
        print(f"notices of a 0-s loss   {len(zero)} (goal 0; {unlost} of them that no level is measured where nothing was "
              f"lost; of {len(notices)} notices shown)")
    callbacks = callbacks_of(folder / "program.log")
    processor = [cpu for _, cpu in callbacks if cpu is not None]
    over = [cpu for cpu in processor if cpu >= CALLBACK_GOAL_MS]
    if callbacks:
        print(f"longest data callback   {max(c for c, _ in callbacks):.1f} ms on the clock, "
              f"{max(processor, default=0.0):.1f} ms of processor time (over {len(callbacks)} streams; "
              f"{len(over)} at or over the goal of {CALLBACK_GOAL_MS:.0f} ms)")
    else:
        print("longest data callback   no stream logged one")
    print(f"rows overlapping        {len(overlapping)} (steps under 1 s; {same_second} rows in the second of the row before)")
    for i, d in overlapping[:20]:
        print(f"    {utc(stamps[i])} then {utc(stamps[i + 1])} ({d} ms apart)")
    print(f"row time outside span   {outside / 1000:.3f} s")
    if worst[1] is not None:
        print(f"largest stamp - capture {worst[0]:+d} ms (row {utc(stamps[worst[1]])}; {len(stretches)} stretches between losses; "
              f"earliest reception after the stamped second's end, per stretch, {min(shortest_delivery)} to "
              f"{max(shortest_delivery)} ms: under 0, a row reached the page before its stamped second was over)")
    else:
        print("largest stamp - capture not known: the page saw no row")
    print()
    print("faults (UTC)")
    matched, misjudged = set(), 0
    for f in faults:
        a, b = ms_of(f["start"]), ms_of(f["end"])
        near = [k for k, o in enumerate(outages) if o[0] <= b + 20000 and o[1] >= a - 2000]
        matched.update(near)
        # Unheard time from just before the fault until 30 s after it.
        nearby = sum(max(0, min(y, b + 30000) - max(x, a - 2000)) for x, y in unaccounted)
        label = f["kind"] + (f" {f['seconds']} s" if "seconds" in f else "")
        found = "; ".join(outage_text(outages[k]) for k in near) or "none"
        lost = "not measured" if f["lost_ms"] is None else f"{f['lost_ms'] / 1000:.3f} s"
        if f["lost"] and not near:
            verdict = "NO RECORDED INTERRUPTION"
        elif not f["lost"] and near:
            verdict = "FALSE INTERRUPTION"
        else:
            verdict = "UNACCOUNTED TIME" if nearby >= 1000 else "ok"
        misjudged += verdict in ("NO RECORDED INTERRUPTION", "FALSE INTERRUPTION")
        print(f"    {label:<12} {utc(a)} to {utc(b)}  sound lost {lost}  interruption: {found}  "
              f"unaccounted nearby {nearby / 1000:.3f} s  {verdict}")
    for k, o in enumerate(outages):
        if k not in matched:
            print(f"    interruption at no fault: {outage_text(o)}")
    print()
    print("notices shown (UTC, and for how long)" if notices is not None else "notices shown: not kept by this run")
    for n in notices or []:
        shown = f"{(ms_of(n['gone']) - ms_of(n['at'])) / 1000:6.1f} s" if n.get("gone") else "not seen to go"
        print(f"    {utc(ms_of(n['at']))} {shown}  {n['text']}{n['zero']}")
    print()
    print(f"each stream's longest data callback, on the clock and in processor time (goal under {CALLBACK_GOAL_MS:.0f} ms)")
    for k, (clock, cpu) in enumerate(callbacks, 1):
        text = "not logged" if cpu is None else f"{cpu:.1f} ms"
        mark = "  OVER GOAL" if cpu is not None and cpu >= CALLBACK_GOAL_MS else ""
        print(f"    stream {k:<3} {clock:8.1f} ms  {text:>10}{mark}")
    if not callbacks:
        print("    none logged")
    failed = (unaccounted and sum(b - a for a, b in unaccounted) >= 1000 or twice >= 1000 or overlapping
              or accounted != whole_span or misjudged or zero)
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
