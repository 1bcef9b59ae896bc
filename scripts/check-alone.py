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
    return path, result.returncode != 0, result.stdout


def main():
    options, sources = compile_commands.command_line(__doc__, ROOT, "only these sources (default: all)")
    sources = compile_commands.narrowed(sources, options.files, "not in the build")
    return compile_commands.check_each(
        sources, check, options.jobs, ROOT, ("does not compile alone", "do not compile alone", "compile alone")
    )


if __name__ == "__main__":
    sys.exit(main())
