"""Targets: figures the project aims at, each with its limit, as a section's
targets() names them. They are there for a reader to hold the figures against:
a missed target never changes the bench's exit status, which says only
whether something is broken."""

from table import section, table


def verdict(value, limit, strict=False):
    """met when value is at most limit (below it when strict)."""
    if value is None or value != value:
        return "not measured"
    met = value < limit if strict else value <= limit
    return "met" if met else "missed"


def render(rows, smoke):
    """The Targets section over the rows of every section that was run:
    [target, limit, measured, verdict]."""
    if not rows:
        return []
    note = ["Smoke run: shown for completeness only."] if smoke else []
    return section("Targets", note, table(["target", "limit", "measured", ""], "llll", rows))
