"""The command lines of the launchers the scheduler is compared with, and the
processors a run is confined to."""

from machine import cpu_list_text

REFERENCE_NAMES = {"fork": "reference: fork, pin, exec", "vfork": "reference: vfork, pin, exec",
                   "clone": "reference: clone(CLONE_VM), pin, exec"}


def xargs(at_once, job):
    """xargs -P, one job per line of its standard input."""
    return ["xargs", "-P", str(at_once), "-n", "1", job]


def parallel(at_once, cpus, job):
    """GNU parallel pinning each job by its slot number to one of `cpus`."""
    slot_to_cpu = "{= $_=(%s)[slot()-1] =}" % cpu_list_text(cpus)
    return ["parallel", "--will-cite", "-j", str(at_once), "taskset", "-c", slot_to_cpu, job, "{}"]


def spawn_floor(floor, mode, count, job):
    """The reference launcher (spawn_floor.cpp): `count` zero-second jobs."""
    return [floor, mode, str(count), job, "0"]


def confined(used, cpus, argv):
    """argv under taskset when it may use fewer than all of `cpus`."""
    if len(used) < len(cpus):
        return ["taskset", "-c", cpu_list_text(used)] + argv
    return argv
