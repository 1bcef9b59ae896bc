#!/usr/bin/env python3
"""Checks the lock rules of the core and the server: runs clang's thread-safety
analysis (-Wthread-safety, as errors) over every source of CorvaneCore/ and
CorvaneMCP/, syntax only. The rules are the annotations of CorvaneCore/Mutex.hpp
(GUARDED_BY, REQUIRES, EXCLUDES, ...). Prints the files that break one, with
clang's messages, and exits non-zero if any does.

Only the lock warnings count here: the project's other warnings are the build's
compiler's, so each command keeps just what decides how a file parses (include
folders, macros, the language standard) and drops the rest. The compile
commands come from an unbatched configure (the dev preset's settings) into
build-dev/ unless --build-dir names another folder.

  scripts/check-locks.py [--build-dir DIR] [--jobs N] [FILE...]
"""
import os
import subprocess
import sys

import compile_commands

ROOT = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
FOLDERS = ("CorvaneCore", "CorvaneMCP")
CLANG = "clang++-14"
# Flags followed by a value of their own, kept with it.
KEPT_WITH_VALUE = ("-isystem", "-iquote", "-idirafter", "-include")
KEPT_PREFIXES = ("-I", "-D", "-U", "-std=") + KEPT_WITH_VALUE


def parsing_flags(args):
    """The flags of a compile command (compiler and source left out) that
    decide how the source parses."""
    kept = []
    take_next = False
    for arg in args:
        if take_next:
            kept.append(arg)
            take_next = False
        elif arg in KEPT_WITH_VALUE:
            kept.append(arg)
            take_next = True
        elif arg.startswith(KEPT_PREFIXES):
            kept.append(arg)
    return kept


def command(path, entry):
    args = compile_commands.without_outputs(compile_commands.arguments(entry))
    flags = parsing_flags([a for a in args[1:] if os.path.realpath(os.path.join(entry["directory"], a)) != path])
    return [CLANG, "-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror"] + flags + [path]


def check(path, entry):
    result = subprocess.run(
        command(path, entry), cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True
    )
    # Any message is a broken rule, warning or not.
    return path, result.returncode != 0 or bool(result.stdout), result.stdout


def main():
    options, sources = compile_commands.command_line(
        __doc__, ROOT, "only these sources (default: all of the core and the server)"
    )
    folders = tuple(os.path.join(ROOT, folder) + os.sep for folder in FOLDERS)
    sources = {p: e for p, e in sources.items() if p.startswith(folders)}
    sources = compile_commands.narrowed(sources, options.files, "not a source of the core or the server")
    return compile_commands.check_each(
        sources, check, options.jobs, ROOT, ("breaks a lock rule", "break a lock rule", "keep their lock rules")
    )


if __name__ == "__main__":
    sys.exit(main())
