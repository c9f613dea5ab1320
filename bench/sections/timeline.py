"""Timeline: one real run per policy of a short job list on a few processors
through scheduler-plan --run, which holds the run against its plan. The run
of first come first serve, drawn under the plans of all three, is
timeline.svg."""

import os
import re
import subprocess

from checks import POLICY_NAMES, check_scheduler_run, log
from machine import cpu_list_text
from processes import Run
from table import section, table

TEXT = ("Jobs `%s` on processors %s, one real run per policy through `scheduler-plan --run`; command-line "
        "order drawn under the plans: [timeline.svg](timeline.svg).")
HEADINGS = ["policy", "predicted makespan s", "measured makespan s", "every job on its planned processor"]


def measure(ctx):
    jobs = ctx.size([9, 2, 7, 1, 5, 3, 8, 4, 6, 2], [2, 1, 1])
    used = ctx.cpus[:min(3, len(ctx.cpus))]
    log("timeline: jobs %s on processors %s, real seconds" % (" ".join(map(str, jobs)), cpu_list_text(used)))
    panels = [panel for panel in (planned_run(ctx, policy, jobs, used) for policy in (0, 1, 2)) if panel]
    return {"jobs": jobs, "cpus": used, "panels": panels}


def planned_run(ctx, policy, jobs, used):
    """One checked run of scheduler-plan --run; its makespans, or None."""
    argv = ["taskset", "-c", cpu_list_text(used), ctx.plan, "--run", str(policy)]
    if policy == 0:
        argv += ["--svg", os.path.join(ctx.out, "timeline.svg")]
    result = subprocess.run(argv + [str(j) for j in jobs], capture_output=True, timeout=300)
    label = "timeline policy %d" % policy
    ctx.checks.expect(result.returncode == 0, "%s: exit status %d" % (label, result.returncode))
    # The scheduler's own output follows the table of the plans.
    banner = result.stdout.find(b"processAffinityMask=")
    run = Run()
    run.status, run.output = result.returncode, result.stdout[max(banner, 0):]
    check_scheduler_run(ctx.checks, label, run, jobs, policy, used)
    # Not a fault when it differs: jobs planned to end in the same second
    # really end in some order, and the next job takes whichever
    # processor fell free first.
    as_planned = b"every job started on the processor predicted: yes" in result.stderr
    match = re.search(rb"makespan: ([0-9.]+) s measured, (\d+) s predicted", result.stderr)
    if not ctx.checks.expect(match is not None, "%s: no makespan line" % label):
        return None
    log("  policy %d: makespan %s s, predicted %s s, every job on its planned processor: %s"
        % (policy, match.group(1).decode(), match.group(2).decode(), "yes" if as_planned else "no"))
    return {"policy": policy, "measured": float(match.group(1)), "predicted": int(match.group(2)),
            "as_planned": as_planned}


def render(ctx, result):
    rows = [["%d (%s)" % (panel["policy"], POLICY_NAMES[panel["policy"]]), str(panel["predicted"]),
             "%.3f" % panel["measured"], "yes" if panel["as_planned"] else "no"] for panel in result["panels"]]
    text = TEXT % (" ".join(map(str, result["jobs"])), cpu_list_text(result["cpus"]))
    return section("Timeline", [text], table(HEADINGS, "lrrl", rows))


def targets(ctx, result):
    """The timeline has none: its makespans are the plan's, held against a real run."""
    return []
