#!/usr/bin/env python3
"""Checks that the app's includes run only downward: each folder of
CorvaneApp/ may include the folders listed for it below and no other (the
README's layout section says what each one holds). A feature never includes
the shell, nor a feature above it; the shell never includes main.cpp's
gallery tool. Prints each include that breaks the order and ends with status
1 then. Within a folder a header is named alone; from another, with its folder."""
import pathlib
import re
import sys

BASE = {"System"}
ALLOWED = {
    "System": set(),
    "Kit": {"System"},
    "State": {"System"},
    "Speech": BASE | {"Kit", "State"},
    "TriageInbox": BASE | {"Kit", "State"},
    "Ask": BASE | {"Kit", "State", "Speech"},
    "Panel": BASE | {"Kit", "State", "TriageInbox"},
    "Welcome": BASE | {"Kit", "State"},
    "Gallery": BASE | {"Kit", "State", "Speech", "TriageInbox", "Ask", "Panel", "Welcome"},
    "Shell": BASE | {"Kit", "State", "Speech", "TriageInbox", "Ask", "Panel", "Welcome"},
    ".": set(),  # main.cpp: anything
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main() -> int:
    app = pathlib.Path(__file__).resolve().parent.parent / "CorvaneApp"
    folders = {p.name for p in app.iterdir() if p.is_dir()}
    unknown = folders - set(ALLOWED)
    if unknown:
        print(f"corvane: scripts/check-layers.py does not know the folders {sorted(unknown)}: add them to its table")
        return 1
    broken = []
    elsewhere = {p.name for p in app.rglob("*.hpp")}
    for source in sorted(app.rglob("*")):
        if source.suffix not in (".cpp", ".hpp"):
            continue
        folder = source.relative_to(app).parts[0] if len(source.relative_to(app).parts) > 1 else "."
        if folder == ".":
            continue
        for header in INCLUDE.findall(source.read_text(encoding="utf-8")):
            if "/" not in header:
                # A header of another folder named alone is found only
                # through the views' include path, which hides its folder.
                if not (source.parent / header).exists() and header in elsewhere:
                    broken.append(f"{source.relative_to(app.parent)}: names {header} without its folder")
                continue
            first = header.split("/")[0]
            if first not in folders or first == folder:
                continue
            if first not in ALLOWED[folder]:
                broken.append(f"{source.relative_to(app.parent)}: includes {header}, above {folder}/")
    for line in broken:
        print(f"corvane: {line}")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
