"""The onefile packer as a command: ``onefile-pack`` and ``python -m
onefile_pack`` run the packer that this package carries, with the arguments,
the standard streams and the exit code as they are."""

import os
import subprocess
import sys


def packer_path():
    """The packer beside this file (the wheel carries its platform's only)."""
    name = "onefile-pack.exe" if os.name == "nt" else "onefile-pack"
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), name)


def _wait(process):
    # Ctrl+C reaches the packer from the console too; it decides how it
    # ends, and this process waits for its exit code.
    while True:
        try:
            return process.wait()
        except KeyboardInterrupt:
            pass


def main():
    packer = packer_path()
    if not os.path.isfile(packer):
        sys.stderr.write("onefile-pack: this package has no packer for %s\n" % sys.platform)
        return 1
    arguments = [packer] + sys.argv[1:]
    if os.name != "nt":
        # The packer takes this process's place: its exit status (a signal
        # included) is the command's.
        try:
            os.execv(packer, arguments)
        except OSError as error:
            sys.stderr.write("onefile-pack: cannot run %s: %s\n" % (packer, error.strerror))
            return 1
    code = _wait(subprocess.Popen(arguments))
    # Windows exit codes are 32-bit values (0xC0000005); sys.exit takes
    # them as a signed int, which ExitProcess hands back unchanged.
    return code - (1 << 32) if code >= (1 << 31) else code
