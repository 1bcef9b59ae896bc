"""Reading a build's compile_commands.json, for the scripts that compile or parse
one source at a time."""
import shlex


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
