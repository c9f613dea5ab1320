#!/usr/bin/env python3
"""Checks that every relative link of the Markdown and HTML files under a
folder names a file that is there, and, for a Markdown file, a heading that
is there.

    check_links.py FOLDER [FOLDER...]
    check_links.py --install CMAKE BUILD_FOLDER

The second form installs the build into a scratch folder and checks that.

Prints each broken link as FILE: TARGET: what is wrong, and exits 1 if there
was one. Links with a scheme (https:, mailto:) are left alone: a package
carries no other site.
"""
import os
import re
import subprocess
import sys
import tempfile

MARKDOWN_LINK = re.compile(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HTML_LINK = re.compile(r"""\b(?:href|src)="([^"]+)\"""")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")
SKIPPED_FOLDERS = {".git", "build"}


def heading_anchors(path):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    anchors = set()
    in_code = False
    with open(path, encoding="utf-8") as text:
        for line in text:
            if line.startswith("```"):
                in_code = not in_code
            if in_code or not line.startswith("#"):
                continue
            title = line.lstrip("#").strip().lower()
            title = re.sub(r"[^\w\- ]", "", title)
            anchors.add(title.replace(" ", "-"))
    return anchors


def html_anchors(path):
    with open(path, encoding="utf-8", errors="replace") as text:
        return set(re.findall(r"""\bid="([^"]+)\"""", text.read()))


def links(path):
    with open(path, encoding="utf-8", errors="replace") as text:
        content = text.read()
    if path.endswith(".md"):
        content = re.sub(r"```.*?```", "", content, flags=re.S)
        return MARKDOWN_LINK.findall(content)
    return HTML_LINK.findall(content)


def broken_links(path):
    for target in links(path):
        if SCHEME.match(target):
            continue
        name, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
        if not os.path.exists(linked):
            yield target, "no such file"
        elif anchor and linked.endswith(".md") and anchor not in heading_anchors(linked):
            yield target, "no such heading"
        elif anchor and linked.endswith(".html") and anchor not in html_anchors(linked):
            yield target, "no such anchor"


def main(folders):
    broken = 0
    checked = 0
    for folder in folders:
        for top, subfolders, files in os.walk(folder):
            subfolders[:] = [name for name in subfolders if name not in SKIPPED_FOLDERS]
            for name in files:
                if not name.endswith((".md", ".html")):
                    continue
                path = os.path.join(top, name)
                checked += 1
                for target, problem in broken_links(path):
                    print(f"{path}: {target}: {problem}")
                    broken += 1
    if checked == 0:
        print("check_links: no Markdown or HTML file found", file=sys.stderr)
        return 1
    return 1 if broken else 0


def check_install(cmake, build):
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run([cmake, "--install", build, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        return main([prefix])


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--install":
        sys.exit(check_install(sys.argv[2], sys.argv[3]))
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
