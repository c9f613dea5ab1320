#!/usr/bin/env python3
"""Reads a CSV file with Python's csv module, strictly, and writes its records
one a line for a test to compare: the fields separated by tabs, with each
backslash, tab, carriage return and line feed in a field written as \\\\, \\t,
\\r and \\n. Exits 1 with the reader's complaint when the file is not CSV.

    read_csv.py FILE
"""

import csv
import sys


def escaped(field):
    return field.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def main(path):
    # newline="" leaves the line ends to the reader, as the csv module asks:
    # a line end inside quotes is then the field's.
    with open(path, newline="", encoding="utf-8") as file:
        reader = csv.reader(file, strict=True)
        try:
            for record in reader:
                sys.stdout.write("\t".join(escaped(field) for field in record) + "\n")
        except csv.Error as failure:
            sys.stderr.write("%s: line %d: %s\n" % (path, reader.line_num, failure))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
