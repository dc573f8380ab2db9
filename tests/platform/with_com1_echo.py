#!/usr/bin/env python3
"""Runs a command (a Windows test program under Wine) with COM1 of the Wine
prefix in $WINEPREFIX leading to a pseudo-terminal whose far end echoes every
byte back, and DQTEST_COM1_ECHO=1 in its environment; then puts the prefix's
COM1 back as it was. The command gets at most 120 s.

    with_com1_echo.py wine build-windows/bin/serial_port_tests.exe
"""
import os
import pty
import select
import subprocess
import sys
import threading
import tty


def main():
    link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", "com1")
    master, slave = pty.openpty()  # the slave stays open here, so reads of the master never end
    tty.setraw(slave)  # nothing echoed by the line itself, before the program sets the line up
    previous = os.readlink(link) if os.path.islink(link) else None
    staged = link + ".echo"
    os.symlink(os.ttyname(slave), staged)
    os.replace(staged, link)

    stop = threading.Event()

    def echo():
        while not stop.is_set():
            ready, _, _ = select.select([master], [], [], 0.05)
            if ready:
                os.write(master, os.read(master, 4096))

    thread = threading.Thread(target=echo, daemon=True)
    thread.start()
    try:
        result = subprocess.run(sys.argv[1:], env=dict(os.environ, DQTEST_COM1_ECHO="1"), timeout=120)
        return result.returncode
    finally:
        stop.set()
        thread.join()
        os.remove(link)
        if previous is not None:
            os.symlink(previous, link)


if __name__ == "__main__":
    sys.exit(main())
