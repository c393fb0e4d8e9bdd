"""Measures, in a fresh process, the memory that one check_license call adds
over a path list, and prints it as JSON.

    memory_probe.py CORPUS_DIR LIST_FILE rss|tracemalloc

The path list is built and the module's code is paged in (a small call) before
the measured call, so that neither counts as the call's own memory.

- rss: the process's peak resident set is reset (writing 5 to
  /proc/self/clear_refs), then the call runs; the peak (VmHWM) minus the
  resident set just before is every page the call touched for the first time:
  the interpreter objects it made, with the allocator's rounding and arenas,
  and the module's own mmap'd pages.
- tracemalloc: the peak of the interpreter's allocations during the call,
  in requested bytes, and what of them is still held after it returns.
"""

import gc
import json
import os
import re
import sys

from run import TARGET, StdoutTo


def _status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        return int(re.search(rf"^{field}:\s+(\d+) kB", status.read(), re.MULTILINE).group(1))


def _quiet_call(check, paths):
    """One call with its report sent to /dev/null."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        with StdoutTo(devnull):
            check(TARGET, paths, continue_on_error=True)
    except ValueError:
        pass
    finally:
        os.close(devnull)


def main() -> int:
    corpus_dir, list_file, mode = sys.argv[1:4]
    os.chdir(corpus_dir)
    with open(list_file) as listing:
        paths = listing.read().splitlines()
    import trelvane

    _quiet_call(trelvane.check_license, paths[:100])
    gc.collect()
    gc.disable()
    result = {"paths": len(paths)}
    if mode == "rss":
        try:
            with open("/proc/self/clear_refs", "w") as clear_refs:
                clear_refs.write("5")
        except OSError:
            # Without the reset the peak may predate the call: then it says
            # too much, never too little.
            result["peak_reset"] = False
        before = _status_kib("VmRSS")
        _quiet_call(trelvane.check_license, paths)
        result["peak_added_bytes"] = (_status_kib("VmHWM") - before) * 1024
        result["after_added_bytes"] = (_status_kib("VmRSS") - before) * 1024
    else:
        import tracemalloc

        tracemalloc.start()
        base = tracemalloc.get_traced_memory()[0]
        _quiet_call(trelvane.check_license, paths)
        current, peak = tracemalloc.get_traced_memory()
        tracemalloc.stop()
        result["peak_added_bytes"] = peak - base
        result["after_added_bytes"] = current - base
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
