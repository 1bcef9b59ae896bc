#!/usr/bin/env python3
"""Compiles every C++ source of the project on its own (-fsyntax-only), as the
build does not: the build compiles a target's sources a batch at a time, where a
file may lean on an include, a using-directive or a helper of a file before it
in its batch. Prints the files that fail, with the compiler's messages, and
exits non-zero if any does.

The compile commands come from an unbatched configure (the dev preset's
settings) into build-dev/ unless --build-dir names another folder. Configuring
is enough: no project source includes a file the build generates.

  scripts/check-alone.py [--build-dir DIR] [--jobs N] [FILE...]
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

import compile_commands

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def syntax_only(entry):
    """The entry's command with its output and dependency file left out."""
    return compile_commands.without_outputs(compile_commands.arguments(entry)) + ["-fsyntax-only"]


def check(path, entry):
    result = subprocess.run(
        syntax_only(entry), cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True
    )
    return path, result.returncode, result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-dev"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("files", nargs="*", help="only these sources (default: all)")
    options = parser.parse_args()

    build_dir = os.path.abspath(options.build_dir)
    compile_commands.configure_dev(build_dir, ROOT)
    sources = compile_commands.project_sources(build_dir, ROOT)
    if options.files:
        wanted = {os.path.realpath(f) for f in options.files}
        unknown = wanted - sources.keys()
        if unknown:
            sys.exit("corvane: not in the build: " + ", ".join(sorted(unknown)))
        sources = {p: e for p, e in sources.items() if p in wanted}

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        for path, code, output in pool.map(lambda item: check(*item), sorted(sources.items())):
            if code != 0:
                failed.append(os.path.relpath(path, ROOT))
                sys.stdout.write("corvane: %s does not compile alone:\n%s\n" % (failed[-1], output))
    if failed:
        print("corvane: %d of %d files do not compile alone:" % (len(failed), len(sources)))
        for path in failed:
            print("  " + path)
        return 1
    print("corvane: all %d files compile alone" % len(sources))
    return 0


if __name__ == "__main__":
    sys.exit(main())
