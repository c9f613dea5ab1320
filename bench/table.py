"""How RESULTS.md writes a section: a heading, what its figures are, and one
table. Every table of the file is written here, so that they all read alike."""


def number(value, digits):
    """A figure with a fixed number of decimals; "-" when it was not measured."""
    if value is None:
        return "-"
    return "%.*f" % (digits, value)


def table(headings, align, rows):
    """The lines of a Markdown table. `align` has one letter per column: "l"
    for text, "r" for figures. An empty cell is one space wide."""
    lines = [_line(headings), "|" + "".join("---:|" if a == "r" else "---|" for a in align)]
    lines.extend(_line(row) for row in rows)
    return lines


def section(title, paragraphs, table_lines):
    """A section of RESULTS.md: its heading, the paragraphs that say what its
    figures are, and its table, each followed by a blank line."""
    lines = ["## " + title, ""]
    for paragraph in paragraphs:
        lines += [paragraph, ""]
    return lines + table_lines + [""]


def _line(cells):
    return "|" + "".join(" %s |" % cell if cell else " |" for cell in cells)
