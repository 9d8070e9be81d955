#!/usr/bin/env python3
"""Summarises the raw runs of run.sh into one table and checks quorp's targets.

Input lines: size_bytes framing tool wall_s user_s sys_s maxrss_kib
"""
import statistics
import sys
from collections import defaultdict

TOOLS = ("quorp", "curl", "wget", "limit")  # limit: the bare client of limit.c
MIB = 1024 * 1024


def size_name(n):
    if n >= 1024 * MIB:
        return f"{n // (1024 * MIB)} GiB"
    if n >= MIB:
        return f"{n // MIB} MiB"
    return f"{n // 1024} KiB"


def ratio_limit(size, framing):
    """The most quorp's wall and CPU time may be of curl's; None where no ratio is set."""
    if size < MIB:
        return 0.5
    if framing.startswith("https"):
        return 1.0
    if size == 1024 * MIB:
        return 0.7 if framing == "plain" else 0.85
    if size == 100 * MIB:
        return 0.85
    return None  # larger bodies: saved whole within the memory bound


def main(path):
    runs = defaultdict(list)  # (size, framing, tool) -> [(wall, cpu, rss_bytes)]
    with open(path) as raw:
        for line in raw:
            size, framing, tool, wall, user, system, rss = line.split()
            runs[(int(size), framing, tool)].append(
                (float(wall), float(user) + float(system), int(rss) * 1024))
    order = {"plain": 0, "chunked": 1, "https": 2, "https-chunked": 3}
    cases = sorted({(s, f) for s, f, _ in runs}, key=lambda c: (c[0], order.get(c[1], 3), c[1]))

    def median(case, tool, field):
        return statistics.median(r[field] for r in runs[case + (tool,)])

    def peak(case, tool):
        return max(r[2] for r in runs[case + (tool,)])

    print("| Case | Runs | Wall s quorp | curl | wget | limit | Wall quorp/curl | quorp/limit "
          "| CPU s quorp | curl | wget | limit | CPU quorp/curl | quorp/limit "
          "| Peak RSS MiB quorp | curl | wget | limit |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")

    def share(a, b):
        return f"{a / b:.2f}" if b > 0 else "n/a"

    for case in cases:
        wall = [median(case, t, 0) for t in TOOLS]
        cpu = [median(case, t, 1) for t in TOOLS]
        rss = [peak(case, t) / MIB for t in TOOLS]
        count = len(runs[case + ("quorp",)])
        cells = [f"{size_name(case[0])} {case[1]}", str(count)]
        cells += [f"{w:.4f}" if w < 0.1 else f"{w:.3f}" for w in wall]
        cells += [share(wall[0], wall[1]), share(wall[0], wall[3])]
        cells += [f"{c:.4f}" if c < 0.1 else f"{c:.3f}" for c in cpu]
        cells += [share(cpu[0], cpu[1]), share(cpu[0], cpu[3])]
        cells += [f"{r:.1f}" for r in rss]
        print("| " + " | ".join(cells) + " |")

    print()
    print("Targets for quorp (medians of this run; memory is the largest of the runs):")
    missed = 0

    def check(label, value, limit, unit=""):
        nonlocal missed
        ok = value <= limit
        missed += not ok
        print(f"  {'ok    ' if ok else 'MISSED'} {label}: {value:.2f}{unit} (at most {limit:.2f}{unit})")

    for case in cases:
        size, framing = case
        name = f"{size_name(size)} {framing}"
        limit = ratio_limit(size, framing)
        if limit is not None:
            check(f"{name} wall quorp/curl", median(case, "quorp", 0) / median(case, "curl", 0), limit)
            curl_cpu = median(case, "curl", 1)
            if curl_cpu > 0:
                check(f"{name} CPU quorp/curl", median(case, "quorp", 1) / curl_cpu, limit)
        if framing == "chunked" and size >= 100 * MIB:
            # Chunked bodies at the floor: no slower than the bare client.
            check(f"{name} wall quorp/limit", median(case, "quorp", 0) / median(case, "limit", 0), 1.0)
        # The body streams through a block of its own: memory does not follow the body's size.
        check(f"{name} peak RSS", peak(case, "quorp") / MIB, 8.0, " MiB")
    sizes = sorted({s for s, _ in cases})
    for framing in ("plain", "chunked"):
        small = [s for s in sizes if s == 100 * MIB]
        large = [s for s in sizes if s == 1024 * MIB]
        if small and large:
            a, b = (small[0], framing), (large[0], framing)
            check(f"{framing} wall {size_name(b[0])}/{size_name(a[0])}",
                  median(b, "quorp", 0) / median(a, "quorp", 0), 10.5)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
