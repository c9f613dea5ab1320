"""The records the probe job program (probe.cpp) appends to BENCH_PROBE_LOG,
one line per job, and what they show: where each job ran, and the gaps
between one job and the next on a processor."""


def read_probe_records(path):
    """Records of the probe: dicts with pid, seconds, start (preinit), main,
    end, and the processors."""
    records = []
    try:
        with open(path) as handle:
            for line in handle:
                fields = line.split()
                if len(fields) != 9:
                    continue
                values = [int(field) for field in fields]
                records.append({"pid": values[0], "seconds": values[1], "start": values[2], "main": values[3],
                                "end": values[4], "start_cpu": values[5], "end_cpu": values[6], "cpu": values[7],
                                "cpu_count": values[8]})
    except OSError:
        pass
    return records


def group_by_cpu(records):
    groups = {}
    for record in records:
        groups.setdefault(record["cpu"], []).append(record)
    for rows in groups.values():
        rows.sort(key=lambda r: r["start"])
    return groups


def check_probe_records(checks, label, records, count, cpus):
    """Every job pinned to one usable processor, seen only there, and alone on it."""
    checks.expect(len(records) == count, "%s: %d probe records, expected %d" % (label, len(records), count))
    checks.expect(all(r["cpu_count"] == 1 for r in records), "%s: a job could run on more than one processor" % label)
    checks.expect(all(r["cpu"] in cpus for r in records), "%s: a job ran outside the usable processors" % label)
    checks.expect(all(r["start_cpu"] == r["cpu"] and r["end_cpu"] == r["cpu"] for r in records),
                  "%s: a job was seen on a processor other than its own" % label)
    for cpu, rows in group_by_cpu(records).items():
        overlaps = sum(1 for a, b in zip(rows, rows[1:]) if b["start"] < a["end"])
        checks.expect(overlaps == 0, "%s: %d jobs overlap on processor %d" % (label, overlaps, cpu))


def gaps_of(records, to="start"):
    """End of each job to the `to` reading (start: preinit, or main) of the
    next job on the same processor, ns, sorted."""
    gaps = []
    for rows in group_by_cpu(records).values():
        gaps.extend(b[to] - a["end"] for a, b in zip(rows, rows[1:]))
    return sorted(gaps)
