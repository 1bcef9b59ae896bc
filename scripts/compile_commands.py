"""Reading a build's compile_commands.json, for the scripts that compile or parse
one source at a time."""
import json
import os
import shlex
import subprocess
import sys


def configure_dev(build_dir, root):
    """Configures build_dir with the dev preset's settings (each file compiled
    alone), which writes its compile_commands.json; exits when that fails."""
    result = subprocess.run(
        ["cmake", "--preset", "dev", "-B", build_dir],
        cwd=root,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        sys.exit("corvane: configuring %s failed" % build_dir)


def arguments(entry):
    """An entry's command line, as a list, whichever form the entry gives."""
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def without_outputs(args):
    """args without the object file, the dependency file and -c: what is left
    compiles the source without writing anything."""
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD"):
            continue
        out.append(arg)
    return out


def project_sources(build_dir, root):
    """The entries of build_dir's compile_commands.json for the .cpp files under
    root, not those the build generates, keyed by their real paths."""
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    build_real = os.path.realpath(build_dir) + os.sep
    sources = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if path.endswith(".cpp") and not path.startswith(build_real) and path.startswith(root + os.sep):
            sources[path] = entry
    return sources
