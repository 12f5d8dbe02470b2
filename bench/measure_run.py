#!/usr/bin/env python3
"""Runs one command and prints what it cost, as one line of key=value pairs:
wall (s), cpu (user + system, s), rss_mb (peak resident, from the kernel's
rusage) and anon_mb (peak anonymous resident memory, sampled from
/proc/<pid>/status every 20 ms: file-backed store mappings are not counted).
The command's own output goes to the file named by --log.

Usage: measure_run.py --log FILE -- COMMAND [ARGS...]
"""
import os
import subprocess
import sys
import threading
import time

SAMPLE_SECONDS = 0.02


def rss_anon_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("RssAnon:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    args = sys.argv[1:]
    if len(args) < 4 or args[0] != "--log" or args[2] != "--":
        sys.exit(__doc__)
    log_path, command = args[1], args[3:]
    with open(log_path, "wb") as log:
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT)
        peak_anon = [0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak_anon[0] = max(peak_anon[0], rss_anon_kb(child.pid))
                done.wait(SAMPLE_SECONDS)

        sampler = threading.Thread(target=sample)
        sampler.start()
        # wait4 reaps the child and hands back its own resource use.
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        done.set()
        sampler.join()
    code = os.waitstatus_to_exitcode(status)
    print(f"status={code} wall={wall:.3f} cpu={usage.ru_utime + usage.ru_stime:.3f} "
          f"rss_mb={usage.ru_maxrss / 1024:.1f} anon_mb={peak_anon[0] / 1024:.1f}")
    sys.exit(0 if code == 0 else 1)


if __name__ == "__main__":
    main()
