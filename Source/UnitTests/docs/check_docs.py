#!/usr/bin/env python3
"""Checks README.md and docs/ against the tree and the runner they describe.

Usage: check_docs.py SOURCE_ROOT RUNNER

- every relative link leads to a file or folder of the tree;
- every folder and file named in the first column of the layout page's folder table exists, and
  every file its paths through the code name (in parentheses, relative to Source/Core);
- the runner accepts every option the runner's option tables name (given with --help after it,
  so nothing boots; an option it does not know is reported as "unknown option").
Prints one line per fault and exits 1 when there is any.
"""

import re
import subprocess
import sys
from pathlib import Path

LINK = re.compile(r"\]\(([^)\s]+)\)")
CODE = re.compile(r"`([^`]+)`")
SOURCE_FILE = re.compile(r"\(([A-Za-z0-9_]+/[A-Za-z0-9_/.]*)\)")


def markdown_files(root):
    return [root / "README.md"] + sorted((root / "docs").glob("*.md"))


def broken_links(root, page):
    faults = []
    for number, line in enumerate(page.read_text().splitlines(), 1):
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                continue
            if not (page.parent / target.split("#")[0]).exists():
                faults.append(f"{page.relative_to(root)}:{number}: link to a missing {target}")
    return faults


def section_rows(page, heading):
    """The first cells of the table rows under the heading that contains `heading`."""
    rows = []
    level = None
    for line in page.read_text().splitlines():
        found = re.match(r"^(#+) ", line)
        if found:
            if level is not None and len(found.group(1)) <= level:
                break
            if level is None and heading in line:
                level = len(found.group(1))
            continue
        if level is not None and line.startswith("|") and not line.startswith("|---"):
            rows.append(line.split("|")[1])
    return rows[1:] if rows else rows


def missing_folders(root):
    page = root / "docs" / "layout.md"
    faults = []
    rows = section_rows(page, "The folders")
    if not rows:
        return [f"{page.relative_to(root)}: no folder table under 'The folders'"]
    for cell in rows:
        parent = None
        for name in CODE.findall(cell):
            # A bare name after a path is a sibling of that path: `A/B/Vulkan`, `OGL`.
            path = parent / name if "/" not in name and parent is not None else Path(name)
            if "/" in name:
                parent = Path(name).parent
            if not (root / path).exists():
                faults.append(f"{page.relative_to(root)}: folder table names a missing {path}")
    in_code = False
    for number, line in enumerate(page.read_text().splitlines(), 1):
        if line.startswith("```"):
            in_code = not in_code
        elif in_code:
            for path in SOURCE_FILE.findall(line):
                if not (root / "Source" / "Core" / path).exists():
                    faults.append(f"{page.relative_to(root)}:{number}: names a missing "
                                  f"Source/Core/{path}")
    return faults


def unknown_runner_options(root, runner):
    faults = []
    for page, heading in ((root / "README.md", "Run the runner"),
                          (root / "docs" / "running.md", "The runner")):
        rows = section_rows(page, heading)
        if not rows:
            faults.append(f"{page.relative_to(root)}: no option table under '{heading}'")
        for cell in rows:
            for span in CODE.findall(cell):
                words = span.replace("\\|", "|").split()
                if not words or not words[0].startswith("-"):
                    continue
                arguments = [runner, words[0]] + (["x"] if len(words) > 1 else []) + ["--help"]
                result = subprocess.run(arguments, capture_output=True, text=True, timeout=60)
                if "unknown option" in result.stderr or "requires a value" in result.stderr:
                    faults.append(f"{page.relative_to(root)}: the runner does not take {span}: "
                                  f"{result.stderr.splitlines()[0]}")
    return faults


def main():
    root = Path(sys.argv[1]).resolve()
    runner = sys.argv[2]
    faults = []
    for page in markdown_files(root):
        faults += broken_links(root, page)
    faults += missing_folders(root)
    faults += unknown_runner_options(root, runner)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
