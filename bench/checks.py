"""What the bench says as it goes, and what makes it exit non-zero: the list
of broken things, and the check of every line a scheduler run wrote."""

import re

POLICY_NAMES = {0: "command-line order", 1: "shortest first", 2: "longest first"}
BANNER_RE = re.compile(rb"^processAffinityMask=\s*(0x[0-9a-f]+|0+), processorCount=(\d+), processId=(\d+)$")
LIST_MARK = b"Scheduling job duartion times:"
LAUNCH_RE = re.compile(rb"^launched (-?\d+) second job on processor with mask\s*(0x[0-9a-f]+)$")


def log(text):
    print(text, flush=True)


class Checks:
    """Collects what is broken; the bench exits non-zero when any is."""

    def __init__(self):
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("  BROKEN: " + message, flush=True)
        return condition


def policy_order(jobs, policy):
    if policy == 1:
        return sorted(jobs)
    if policy == 2:
        return sorted(jobs, reverse=True)
    return list(jobs)


def parse_scheduler_output(output):
    """(banner match or None, job list or None, [(seconds, mask)])."""
    lines = output.split(b"\n")
    banner = BANNER_RE.match(lines[0]) if lines else None
    job_list = None
    launches = []
    for line in lines[1:]:
        if line.startswith(LIST_MARK):
            job_list = [int(word) for word in line[len(LIST_MARK):].split()]
            continue
        match = LAUNCH_RE.match(line)
        if match:
            launches.append((int(match.group(1)), int(match.group(2), 16)))
    return banner, job_list, launches


def check_scheduler_run(checks, label, run, jobs, policy, cpus):
    """Checks the exit status and every line the scheduler wrote."""
    checks.expect(not run.timed_out, "%s: timed out" % label)
    checks.expect(run.status == 0, "%s: exit status %s" % (label, run.status))
    banner, job_list, launches = parse_scheduler_output(run.output)
    if not checks.expect(banner is not None, "%s: no banner line" % label):
        return
    checks.expect(int(banner.group(2)) == len(cpus),
                  "%s: processorCount=%s, expected %d" % (label, banner.group(2).decode(), len(cpus)))
    expected = policy_order(jobs, policy)
    checks.expect(job_list == expected, "%s: job list line differs from policy %d order" % (label, policy))
    checks.expect([seconds for seconds, _ in launches] == expected,
                  "%s: %d jobs launched, or out of policy order (expected %d)" % (label, len(launches), len(expected)))
    allowed = {1 << cpu for cpu in cpus}
    checks.expect(all(mask in allowed for _, mask in launches),
                  "%s: a job was launched with a mask outside the usable processors" % label)
