#!/usr/bin/python3
"""The browser page against the native vfimg: the size of vfimg.html, the
time from navigation to ready in headless Chromium, opening and listing a
2HD DiskFile, and storing 60 files, with the native programs doing the same
beside them (whole process: start, open, mount, work, write back).

Usage: bench/web.py [--runs N]; builds nothing itself (bench/web does).
Times are medians of N runs (default 15) in milliseconds."""

import argparse
import base64
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
from page_test import start_browser, Page  # noqa: E402

PAGE = os.path.join(ROOT, "build-web", "vfimg.html")
BIN = os.path.join(ROOT, "build-release")
FILES = 60
FILE_SIZE = 10000


def median_ms(samples):
    return statistics.median(samples)


def native_ms(args, cwd, runs, setup=None):
    times = []
    for _ in range(runs):
        if setup:
            setup()
        start = time.perf_counter()
        subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000)
    return median_ms(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=15)
    runs = parser.parse_args().runs
    work = tempfile.mkdtemp(prefix="vfimg-web-bench-")
    try:
        vfimg, vfimg_disk = os.path.join(BIN, "vfimg"), os.path.join(BIN, "vfimg-disk")
        hosts = os.path.join(work, "hosts")
        os.mkdir(hosts)
        for i in range(FILES):
            with open(os.path.join(hosts, f"F{i:02d}.DAT"), "wb") as f:
                f.write(bytes((i + k) & 0xFF for k in range(FILE_SIZE)))
        empty = os.path.join(work, "empty.d88")
        subprocess.run([vfimg_disk, "new", empty, "2HD", "BENCH"], check=True)
        full = os.path.join(work, "full.d88")
        shutil.copyfile(empty, full)
        subprocess.run([vfimg, full, "SAVE", "*.DAT"], cwd=hosts, check=True, stdout=subprocess.DEVNULL)
        target = os.path.join(work, "target.d88")

        native_list = native_ms([vfimg, full, "FILES"], work, runs)
        native_check = native_ms([vfimg_disk, "check", full], work, runs)
        native_store = native_ms([vfimg, target, "SAVE", "*.DAT"], hosts, runs,
                                 setup=lambda: shutil.copyfile(empty, target))

        driver = start_browser(work)
        try:
            ready = []
            for _ in range(runs):
                driver.get("file://" + PAGE)
                Page.wait_ready(driver)
                ready.append(float(driver.execute_script("return document.body.dataset.readyMs")))
            driver.execute_script("window.confirm = () => true")
            with open(full, "rb") as f:
                full_b64 = base64.b64encode(f.read()).decode()
            with open(empty, "rb") as f:
                empty_b64 = base64.b64encode(f.read()).decode()
            driver.execute_script("""
                const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
                window.benchFull = bytes(arguments[0]);
                window.benchEmpty = bytes(arguments[1]);
                window.benchHosts = [];
                for (let i = 0; i < arguments[2]; i++) {
                  const data = new Uint8Array(arguments[3]);
                  for (let k = 0; k < data.length; k++) data[k] = (i + k) & 0xFF;
                  window.benchHosts.push({name: `F${String(i).padStart(2, "0")}.DAT`, data, binary: false, mode: ""});
                }""", full_b64, empty_b64, FILES, FILE_SIZE)
            driver.set_script_timeout(600)
            open_list = driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                (async () => {
                const times = [];
                for (let r = 0; r < arguments[0]; r++) {
                  const t = performance.now();
                  await openFile(new File([window.benchFull], "full.d88"));
                  if (document.querySelectorAll('#files-table tbody tr').length !== arguments[1]) throw new Error("not listed");
                  times.push(performance.now() - t);
                }
                return times;
                })().then(done, (e) => done(String(e)));""", runs, FILES)
            store = driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                (async () => {
                const times = [];
                for (let r = 0; r < arguments[0]; r++) {
                  await openFile(new File([window.benchEmpty], "empty.d88"));
                  state.pending = window.benchHosts.slice();
                  const t = performance.now();
                  storePending();
                  if (state.listing.entries.length !== arguments[1]) throw new Error("not stored");
                  times.push(performance.now() - t);
                }
                return times;
                })().then(done, (e) => done(String(e)));""", runs, FILES)
            assert isinstance(open_list, list) and isinstance(store, list), (open_list, store)
        finally:
            driver.quit()

        size = os.path.getsize(PAGE)
        print(f"vfimg.html: {size} bytes ({size / 1024:.0f} KiB)")
        print(f"{'operation':<40} {'page ms':>9} {'native ms':>10} {'ratio':>6}")
        print(f"{'load to ready (headless Chromium)':<40} {median_ms(ready):9.1f} {'':>10} {'':>6}")
        for name, page, native in (("open and list a 2HD DiskFile, 60 files", median_ms(open_list), native_list),
                                   ("  against FILES + vfimg-disk check", median_ms(open_list), native_list + native_check),
                                   ("store 60 files of 10,000 bytes (2HD)", median_ms(store), native_store)):
            print(f"{name:<40} {page:9.1f} {native:10.1f} {page / native:6.2f}")
        print(f"medians of {runs} runs; native is the whole vfimg process (start, open, mount, work, write back)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
