#!/usr/bin/python3
"""The browser page in headless Chromium, used as a person would: open a
DiskFile with the picker, read the table, take files out, put files in,
change, check, repair, download, undo. The native vfimg and vfimg-disk judge
the results.

Usage: tests/web/page_test.py [PAGE [BUILD_DIR]]; PAGE defaults to
build-web/vfimg.html, BUILD_DIR (where vfimg and vfimg-disk are) to
build-test. The screenshot goes to $VFIMG_ARTIFACTS (default
build-web/artifacts). Debian's selenium is for /usr/bin/python3."""

import base64
import functools
import http.server
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PAGE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-web", "vfimg.html"))
BUILD = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "build-test"))
VFIMG = os.path.join(BUILD, "vfimg")
VFIMG_DISK = os.path.join(BUILD, "vfimg-disk")
SAMPLE = os.path.join(ROOT, "samples", "sample.d88")
ARTIFACTS = os.environ.get("VFIMG_ARTIFACTS", os.path.join(ROOT, "build-web", "artifacts"))
BANNER = "VQ3ZK's N88-DiskBASIC Diskfile Treat Utility\n\n"


def page_requests(driver):
    """The URLs the browser asked for over a network or from files, as its
    performance log recorded them (Chromium's own chrome:// pages aside)."""
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            url = message["params"]["request"]["url"]
            if url.split(":", 1)[0] in ("http", "https", "ws", "wss", "ftp", "file"):
                urls.append(url)
    return urls


def start_browser(downloads, width=1200, height=1400):
    options = webdriver.ChromeOptions()
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--window-size={width},{height}"):
        options.add_argument(flag)
    options.add_argument("--user-data-dir=" + tempfile.mkdtemp(prefix="vfimg-chromium-"))
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def vfimg(disk, *words, cwd=None):
    """Runs the native vfimg; its output without the banner."""
    run = subprocess.run([VFIMG, disk, *words], cwd=cwd, capture_output=True)
    out = run.stdout.decode("utf-8", "replace")
    return out[len(BANNER):] if out.startswith(BANNER) else out


def vfimg_bytes(disk_bytes, work, *words):
    """Runs the native vfimg on a copy of the given bytes."""
    path = os.path.join(work, "copy-for-vfimg.d88")
    with open(path, "wb") as f:
        f.write(disk_bytes)
    return vfimg(path, *words)


def files_listing(disk):
    """(label, [(10-column name, clusters)], free) from vfimg's FILES."""
    lines = vfimg(disk, "FILES").split("\n")
    label = lines[0][len("volumelavel:"):]
    entries = []
    for line in lines[1:]:
        if line.startswith("Left crustor is"):
            return label, entries, int(line.split()[-1])
        for i in range(0, len(line.rstrip()), 16):
            piece = line[i:i + 16]
            entries.append((piece[:10], int(piece[10:].split()[0])))
    raise AssertionError("no free cluster line in FILES")


def png_is_blank(png):
    """True when every pixel of an 8-bit RGB(A) PNG has one colour."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    colours = set()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        if y % 8 == 0:
            colours.update(bytes(line[i:i + 3]) for i in range(0, stride, channels * 4))
        previous = line
    return len(colours) <= 1


class Page(unittest.TestCase):
    """One browser for all tests; each test opens its own DiskFile."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vfimg-page-")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.mkdir(cls.downloads)
        cls.driver = start_browser(cls.downloads)
        cls.driver.get("file://" + PAGE)
        cls.wait_ready(cls.driver)
        # Opening another DiskFile over one with changes asks first; here the
        # answer is always yes.
        cls.driver.execute_script("window.confirm = () => true")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    @staticmethod
    def wait_ready(driver):
        for _ in range(200):
            if driver.execute_script("return document.body.dataset.ready") == "true":
                return
            time.sleep(0.05)
        raise AssertionError("the page did not get ready")

    # ---- what a person does

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def el(self, id_):
        return self.driver.find_element(By.ID, id_)

    def click(self, id_):
        self.el(id_).click()

    def wait_for(self, condition, what):
        for _ in range(400):
            value = condition()
            if value:
                return value
            time.sleep(0.025)
        raise AssertionError("timed out waiting for " + what)

    def open(self, path):
        before = self.js("return [document.getElementById('status').textContent, document.getElementById('error').textContent]")
        self.js("document.getElementById('status').textContent = ''; document.getElementById('error').textContent = '';")
        self.el("open-input").send_keys(path)
        self.wait_for(lambda: self.el("status").text or self.el("error").text, "the page to answer " + path)
        return before

    def copy(self, name, source=SAMPLE):
        path = os.path.join(self.work, name)
        shutil.copyfile(source, path)
        return path

    def table(self):
        return self.js("""return [...document.querySelectorAll('#files-table tbody tr')].map(
            tr => [...tr.cells].map(td => td.textContent));""")

    def choose(self, host_name):
        for button in self.driver.find_elements(By.CSS_SELECTOR, "#files-table button.entry"):
            if button.get_attribute("aria-label").split(",")[0] == host_name:
                button.click()
                return
        raise AssertionError("no file " + host_name)

    def downloaded(self, name, action):
        path = os.path.join(self.downloads, name)
        if os.path.exists(path):
            os.remove(path)
        action()
        self.wait_for(lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"), "download " + name)
        time.sleep(0.05)
        with open(path, "rb") as f:
            return f.read()

    def current_bytes(self, name):
        return self.downloaded(name, lambda: self.click("download-button"))

    def put_in(self, paths, modes=None):
        self.el("put-input").send_keys("\n".join(paths))
        self.wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#put-table tbody tr")) == len(paths),
                      "the files to store")
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#put-table tbody tr")
        for row, (binary, mode) in zip(rows, modes or []):
            inputs = row.find_elements(By.TAG_NAME, "input")
            if binary:
                inputs[0].click()
            inputs[1].send_keys(mode)
        packed = [row.find_elements(By.TAG_NAME, "td")[1].text for row in rows]
        self.click("store-button")
        return packed

    # ---- the tests

    def test_sample_table_equals_files(self):
        self.open(SAMPLE)
        label, entries, free = files_listing(SAMPLE)
        self.assertEqual(self.el("volume-label").text, label)
        self.assertEqual(int(self.el("free-clusters").text), free)
        rows = self.table()
        self.assertEqual([(r[0], int(r[3])) for r in rows], entries)
        self.assertEqual(self.el("files-text").get_attribute("textContent"), vfimg(SAMPLE, "FILES"))
        self.assertEqual(self.js("return document.querySelector('#images-table tbody tr').cells[2].textContent"), "2D")
        # Sorting by bytes, then back.
        header = self.driver.find_element(By.CSS_SELECTOR, "th[data-key=bytes] button")
        header.click()
        bytes_column = [int(r[5]) for r in self.table()]
        self.assertEqual(bytes_column, sorted(bytes_column))
        header.click()
        self.assertEqual([int(r[5]) for r in self.table()], sorted(bytes_column, reverse=True))

    def test_take_out_equals_load_and_bload(self):
        self.open(SAMPLE)
        out = os.path.join(self.work, "native")
        os.makedirs(out, exist_ok=True)
        vfimg(SAMPLE, "LOAD", "*.*", cwd=out)
        for name in ("HELLO.BAS", "GAME.BIN", "README.TXT"):
            self.choose(name)
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(self.downloaded(name, lambda: self.click("load-button")), f.read(), name)
        os.remove(os.path.join(out, "GAME.BIN"))
        vfimg(SAMPLE, "BLOAD", "GAME.BIN", cwd=out)
        self.choose("GAME.BIN")
        with open(os.path.join(out, "GAME.BIN"), "rb") as f:
            self.assertEqual(self.downloaded("GAME.BIN", lambda: self.click("bload-button")), f.read())
        self.choose("README.TXT")
        with open(os.path.join(out, "README.TXT"), "rb") as f:
            loaded = f.read()
        text = self.downloaded("README.TXT.txt", lambda: self.click("text-button")).decode("utf-8")
        self.assertEqual(text, loaded.split(b"\x1a")[0].decode("ascii").replace("\r\n", "\n"))
        # Katakana become their characters, other high bytes private-use ones
        # (as vfimg-disk get --text gives them); a lone CR stays.
        self.assertEqual(self.js("return state.vfimg.asText(new Uint8Array([0xB1, 13, 10, 0x86, 13, 0x1A, 0x41]), arguments[0])", "\r\n"),
                         "\uff71\r\n\uf786\r")
        archive = self.downloaded("sample-1.zip", lambda: self.click("zip-button"))
        with zipfile.ZipFile(io.BytesIO(archive)) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(sorted(z.namelist()), ["GAME.BIN", "HELLO.BAS", "README.TXT"])
            with open(os.path.join(out, "HELLO.BAS"), "rb") as f:
                self.assertEqual(z.read("HELLO.BAS"), f.read())

    def test_changes_download_and_undo(self):
        disk = self.copy("change.d88")
        self.open(disk)
        original = self.current_bytes("change.d88")
        with open(SAMPLE, "rb") as f:
            self.assertEqual(original, f.read())
        stored = os.path.join(self.work, "NEW.TXT")
        payload = bytes(range(256)) * 10 + b"tail"
        with open(stored, "wb") as f:
            f.write(payload)
        binary = os.path.join(self.work, "CODE.BIN")
        with open(binary, "wb") as f:
            f.write(b"\x3e\x01\xc9" * 50)
        packed = self.put_in([stored, binary], [(False, "P"), (True, "&HC000")])
        self.assertEqual(packed[0], "NEW   TXT")
        self.wait_for(lambda: "Saving" in self.el("store-text").text, "SAVE's words")
        self.assertIn('Saving "NEW.TXT" to "NEW   TXT"', self.el("store-text").text)
        after_store = self.current_bytes("change.d88")
        self.choose("HELLO.BAS")
        self.el("rename-input").clear()
        self.el("rename-input").send_keys("HI.BAS" + Keys.ENTER)
        self.wait_for(lambda: any(r[0] == "HI     BAS" for r in self.table()), "the new name")
        self.choose("README.TXT")
        self.el("attr-R").click()
        self.click("attr-button")
        self.wait_for(lambda: any(r[0] == "README TXT" and r[2] == "AR-P----" for r in self.table()), "R set")
        self.choose("GAME.BIN")
        self.click("delete-button")
        self.wait_for(lambda: any(r[0] == "?AME  *BIN" for r in self.table()), "the deleted entry")
        changed = self.current_bytes("change.d88")
        changed_path = os.path.join(self.work, "changed.d88")
        with open(changed_path, "wb") as f:
            f.write(changed)
        self.assertEqual(vfimg(changed_path, "CHKDSK"), "Complete\n")
        out = os.path.join(self.work, "back")
        os.makedirs(out, exist_ok=True)
        vfimg(changed_path, "LOAD", "NEW.TXT", cwd=out)
        with open(os.path.join(out, "NEW.TXT"), "rb") as f:
            loaded = f.read()
        self.assertEqual(loaded[:len(payload)], payload)
        self.assertEqual(loaded[len(payload):], bytes(len(loaded) - len(payload)))
        self.assertEqual(len(loaded) % 256, 0)
        vfimg(changed_path, "BLOAD", "CODE.BIN", cwd=out)
        with open(os.path.join(out, "CODE.BIN"), "rb") as f:
            self.assertEqual(f.read(), b"\x3e\x01\xc9" * 50)
        files = vfimg(changed_path, "CHMOD", "*", "*.*")
        self.assertIn('"NEW    TXT" A--P----', files)
        self.assertIn('"README TXT" AR-P----', files)
        # Undo: each step back gives the earlier bytes exactly.
        for _ in range(3):
            self.click("undo-button")
        self.assertEqual(self.current_bytes("change.d88"), after_store)
        self.click("undo-button")
        self.assertEqual(self.current_bytes("change.d88"), original)
        self.assertTrue(self.el("undo-button").get_attribute("disabled"))

    def test_refusals_use_the_commands_words(self):
        disk = os.path.join(self.work, "protected.d88")
        shutil.copyfile(SAMPLE, disk)
        subprocess.run([VFIMG, disk, "CHMOD", "+P", "HELLO.BAS"], capture_output=True, check=True)
        self.open(disk)
        hello = os.path.join(self.work, "HELLO.BAS")
        twin = os.path.join(self.work, "sub")
        os.makedirs(twin, exist_ok=True)
        with open(hello, "wb") as f:
            f.write(b"10 PRINT\r\n")
        self.put_in([hello])
        self.wait_for(lambda: "Write protected" in self.el("store-text").text, "SAVE's refusal")
        # Two host files of one packed name in one drop: the second is refused.
        fresh = os.path.join(self.work, "X.BAS")
        with open(fresh, "wb") as f:
            f.write(b"x")
        fresh2 = os.path.join(twin, "X.BASIC")
        with open(fresh2, "wb") as f:
            f.write(b"y")
        self.el("put-input").send_keys(fresh + "\n" + fresh2)
        self.wait_for(lambda: "clash" in self.js("return document.querySelector('#put-table').innerHTML"), "the clash shown")
        self.click("store-button")
        self.wait_for(lambda: "not saved" in self.el("store-text").text, "the clash refusal")
        self.assertIn("Same name as", self.el("store-text").text)
        self.assertEqual([r[0] for r in self.table()].count("X      BAS"), 1)
        # Renaming to a taken name is refused.
        self.choose("README.TXT")
        self.el("rename-input").clear()
        self.el("rename-input").send_keys("HELLO.BAS" + Keys.ENTER)
        self.wait_for(lambda: "File already exists" in self.el("error").text, "NAME's refusal")

    def marked_clusters(self):
        return set(self.js("return state.listing.map.cells.flatMap((c, n) => c.faults.length ? [n] : [])"))

    def test_damaged_images_findings_equal_the_check(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        fat_dump = os.path.join(self.work, "fat.bin")
        dir_dump = os.path.join(self.work, "dir.bin")
        vfimg(SAMPLE, "READ", "FAT", fat_dump)
        vfimg(SAMPLE, "READ", "DIR", dir_dump)
        with open(fat_dump, "rb") as f:
            fat = f.read()
        with open(dir_dump, "rb") as f:
            directory = f.read()
        fat_base = sample.find(fat[:256])
        self.assertGreater(fat_base, 0)
        # HELLO.BAS is cluster 1, GAME.BIN clusters 2 and 3, README.TXT cluster 4.
        faults = {
            "point to itself": {10: 10},
            "link losted": {1: 0xFF},
            "system area linked": {2: 0x00},
            "unknown FAT mark": {4: 0xE5},
            "crustor overrun": {4: 0xC9},
            "disk overrun": {2: 160},
            "cross linked": {4: 3},
            "link looped": {3: 2},
            "floating": {50: 0xC1},
            "illigal start crustor": None,
        }
        for name, changes in faults.items():
            with self.subTest(fault=name):
                disk = self.copy(re.sub(r"\W", "_", name) + ".d88")
                if changes is None:
                    damaged = bytearray(directory)
                    damaged[10] = 0xFF
                    with open(dir_dump + ".new", "wb") as f:
                        f.write(damaged)
                    vfimg(disk, "WRITE", "DIR", dir_dump + ".new")
                else:
                    damaged = bytearray(fat)
                    for copy in range(0, len(fat), 256):
                        for cluster, value in changes.items():
                            damaged[copy + cluster] = value
                    with open(fat_dump + ".new", "wb") as f:
                        f.write(damaged)
                    vfimg(disk, "WRITE", "FAT", fat_dump + ".new")
                check = subprocess.run([VFIMG_DISK, "check", disk], capture_output=True, text=True).stdout
                # The check's notes (an empty file, whose start cluster is an
                # end mark, is sound) are no findings.
                lines = [line for line in check.splitlines()[:-1] if ": note: " not in line]
                self.assertTrue(lines, check)
                if changes is None:
                    self.assertIn('file "HELLO  BAS" is empty (start cluster 0xFF)', check)
                    with open(disk, "rb") as f:
                        repaired = vfimg_bytes(f.read(), self.work, "CHKDSK")
                    self.assertIn('File "HELLO  BAS" illigal start crustor', repaired)
                else:
                    self.assertTrue(any(name in line for line in lines), check)
                self.open(disk)
                shown = self.js("return [...document.querySelectorAll('#findings li:not(.note)')].map(li => li.textContent)")
                notes = self.js("return [...document.querySelectorAll('#findings li.note')].map(li => li.textContent)")
                self.assertEqual(notes, [line for line in check.splitlines() if ": note: " in line])
                self.assertEqual(shown, lines)
                expected = set()
                for line in lines:
                    offset = int(re.search(r" at 0x([0-9A-F]+):", line).group(1), 16)
                    if fat_base <= offset < fat_base + 256:
                        expected.add(offset - fat_base)
                    expected.update(int(n) for n in re.findall(r"clusters? (?:from )?(\d+)\b", line) if int(n) <= 159)
                self.assertEqual(self.marked_clusters(), expected)
                # Findings name the file they concern, and the table marks it.
                faulty = self.js("return [...document.querySelectorAll('#files-table tr.fault')].length")
                self.assertEqual(faulty > 0, any("file \"" in line for line in lines))
                if name == "cross linked":
                    self.click("chkdsk-button")
                    self.wait_for(lambda: "Complete" in self.el("check-text").text, "CHKDSK's text")
                    repaired = os.path.join(self.work, "native-repair.d88")
                    shutil.copyfile(disk, repaired)
                    self.assertEqual(self.el("check-text").get_attribute("textContent"), vfimg(repaired, "CHKDSK"))
                    with open(repaired, "rb") as f:
                        self.assertEqual(self.current_bytes(os.path.basename(disk)), f.read())

    def test_clean_prints_what_clean_prints(self):
        disk = self.copy("clean.d88")
        self.open(disk)
        self.choose("GAME.BIN")
        self.click("delete-button")
        self.wait_for(lambda: any(r[0].startswith("?") for r in self.table()), "the deletion")
        deleted = self.current_bytes("clean.d88")
        self.el("clean-fill").send_keys("E5")
        self.click("clean-button")
        self.wait_for(lambda: "Cleaning" in self.el("check-text").text, "CLEAN's text")
        native = os.path.join(self.work, "native-clean.d88")
        with open(native, "wb") as f:
            f.write(deleted)
        self.assertEqual(self.el("check-text").get_attribute("textContent"), vfimg(native, "CLEAN", "E5"))
        with open(native, "rb") as f:
            self.assertEqual(self.current_bytes("clean.d88"), f.read())

    def test_new_diskfile_and_images(self):
        self.click("new-button")
        self.js("document.getElementById('new-media').value = '2DD'")
        self.el("new-name").send_keys("FRESH")
        self.click("new-ok")
        self.wait_for(lambda: self.el("volume-label").text == "FRESH", "the new DiskFile")
        self.click("add-image-button")
        self.js("document.getElementById('new-media').value = '2HD'")
        self.el("new-name").clear()
        self.el("new-name").send_keys("SECOND")
        self.el("new-protect").click()
        self.click("new-ok")
        self.wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#images-table tbody tr")) == 2, "two images")
        made = self.current_bytes("FRESH.d88")
        path = os.path.join(self.work, "made.d88")
        with open(path, "wb") as f:
            f.write(made)
        listing = subprocess.run([VFIMG_DISK, "list", path], capture_output=True, text=True).stdout
        self.assertIn('1: "FRESH" 2DD, writable', listing)
        self.assertIn('2: "SECOND" 2HD, protected', listing)
        self.click("remove-image-button")
        self.wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#images-table tbody tr")) == 1, "one image")

    def test_bad_input_is_refused_and_memory_returns(self):
        self.open(SAMPLE)
        random_path = os.path.join(self.work, "random.d88")
        with open(random_path, "wb") as f:
            f.write(os.urandom(100 * 1024 * 1024))
        empty = os.path.join(self.work, "empty.d88")
        open(empty, "wb").close()
        truncated = os.path.join(self.work, "truncated.d88")
        with open(SAMPLE, "rb") as f, open(truncated, "wb") as g:
            g.write(f.read()[:100000])
        text = os.path.join(self.work, "notes.d88")
        with open(text, "w") as f:
            f.write("These are notes, not a disk.\n" * 40)

        def memory():
            self.driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
            heap = self.driver.execute_cdp_cmd("Runtime.getHeapUsage", {})["usedSize"]
            return heap, self.js("return state.vfimg.HEAPU8.length")

        memory()
        heap_before, wasm_before = memory()
        for path in (empty, truncated, random_path, text):
            with self.subTest(path=os.path.basename(path)):
                self.open(path)
                self.assertIn(os.path.basename(path) + " is not a DiskFile", self.el("error").text)
                self.assertEqual(self.el("volume-label").text, "SAMPLE DISK")
                self.assertEqual(len(self.table()), 3)
        self.choose("HELLO.BAS")
        self.assertIn("HELLO.BAS", self.el("chosen").text)
        os.remove(random_path)
        heap_after, wasm_after = memory()
        self.assertLessEqual(heap_after, heap_before + 4 * 1024 * 1024)
        self.assertLessEqual(wasm_after, wasm_before)

    def test_narrow_screen_keyboard_and_labels(self):
        self.open(SAMPLE)
        self.driver.set_window_size(360, 800)
        try:
            width = self.js("return document.documentElement.scrollWidth")
            self.assertLessEqual(width, 360)
            # Keyboard: focus the first file's button and choose it with Enter.
            button = self.driver.find_element(By.CSS_SELECTOR, "#files-table button.entry")
            self.js("arguments[0].focus()", button)
            self.driver.switch_to.active_element.send_keys(Keys.ENTER)
            self.assertIn("HELLO.BAS", self.el("chosen").text)
            self.assertEqual(self.driver.switch_to.active_element.get_attribute("aria-pressed"), "true")
            map_ = self.el("map")
            self.js("arguments[0].focus()", map_)
            map_.send_keys(Keys.HOME)
            self.assertTrue(self.el("map-info").text.startswith("Cluster 0 (H0 C0 R1): reserved"))
            map_.send_keys(Keys.ARROW_DOWN)
            self.assertTrue(self.el("map-info").text.startswith("Cluster 1 (H0 C0 R9): HELLO.BAS"))
            unlabelled = self.js("""return [...document.querySelectorAll('input, select, button')].filter(e =>
                !e.labels?.length && !e.getAttribute('aria-label') && !e.textContent.trim()).map(e => e.outerHTML)""")
            self.assertEqual(unlabelled, [])
        finally:
            self.driver.set_window_size(1200, 1400)

    def drop(self, target_css, name, data):
        """Drops a file made of `data` on the element, as a drag from the desktop does."""
        self.js("""
            const bytes = Uint8Array.from(atob(arguments[2]), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], arguments[1]));
            const target = document.querySelector(arguments[0]);
            for (const type of ["dragenter", "dragover", "drop"]) {
              target.dispatchEvent(new DragEvent(type, {dataTransfer: transfer, bubbles: true, cancelable: true}));
            }""", target_css, name, base64.b64encode(data).decode())

    def test_drop_katakana_names_and_protection(self):
        with open(SAMPLE, "rb") as f:
            sample = f.read()
        self.js("document.getElementById('status').textContent = ''")
        self.drop("body", "dropped.d88", sample)
        self.wait_for(lambda: "Opened dropped.d88" in self.el("status").text, "the dropped DiskFile")
        # A host name in half-width katakana is stored as its bytes and shown
        # as the same characters, as vfimg shows it on a UTF-8 host.
        self.drop("#put-zone", "\uff79\uff9e\uff70\uff91.BAS", b"10 PRINT\r\n")
        self.wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#put-table tbody tr"), "the dropped host file")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#put-table tbody td")[1].text, "\uff79\uff9e\uff70\uff91  BAS")
        self.click("store-button")
        self.wait_for(lambda: len(self.table()) == 4, "the stored file")
        path = os.path.join(self.work, "katakana.d88")
        with open(path, "wb") as f:
            f.write(self.current_bytes("dropped.d88"))
        env = dict(os.environ, LC_ALL="C.UTF-8")
        listing = subprocess.run([VFIMG, path, "FILES"], capture_output=True, env=env).stdout.decode("utf-8")
        self.assertIn(self.table()[3][0] + " 1", listing)
        self.assertEqual(self.table()[3][0], "\uff79\uff9e\uff70\uff91   BAS")
        # The volume attribute, then write protection: SAVE's words for a
        # protected image, and nothing changes.
        self.el("volume-R").click()
        self.click("volume-button")
        self.wait_for(lambda: self.el("volume-letters").text == "AR------", "the volume attribute")
        self.assertIn("-- volume -- AR------", vfimg_bytes(self.current_bytes("dropped.d88"), self.work, "CHMOD", "*", ":"))
        self.click("image-protect-button")
        self.wait_for(lambda: "protected" == self.js("return document.querySelector('#images-table tbody tr').cells[3].textContent"), "protection")
        before = self.current_bytes("dropped.d88")
        self.drop("#put-zone", "MORE.BAS", b"20 END\r\n")
        self.wait_for(lambda: self.driver.find_elements(By.CSS_SELECTOR, "#put-table tbody tr"), "the dropped host file")
        self.click("store-button")
        self.wait_for(lambda: "Write protected" in self.el("error").text, "the refusal")
        self.assertEqual(self.current_bytes("dropped.d88"), before)
        self.assertEqual(len(self.table()), 4)

    def stored_contents(self):
        return self.js("""return state.listing.entries.filter((e) => !e.deleted).map((e) =>
            [e.hostName, Array.from(state.vfimg.take(current(), state.image, e.slot, "load").data)])""")

    def test_dropped_names_are_names_not_patterns(self):
        # A comma would cut SAVE's argument and a wildcard would match the
        # other dropped files: each file is stored as itself and nothing else.
        self.open(self.copy("names.d88"))
        before = self.stored_contents()
        dropped = {"a,b.txt": b"first\r\n", "*.txt": b"second\r\n", "c?[1].txt": b"third\r\n"}
        for name, data in dropped.items():
            self.drop("#put-zone", name, data)
        self.wait_for(lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#put-table tbody tr")) == 3, "the dropped files")
        self.click("store-button")
        self.wait_for(lambda: len(self.table()) == len(before) + 3, "the stored files")
        text = self.el("store-text").text
        self.assertEqual(text.count("Saving"), 3, text)
        for name in dropped:
            self.assertIn('Saving "%s"' % name, text)
        after = self.stored_contents()
        self.assertEqual(after[:len(before)], before)
        added = sorted(bytes(data).rstrip(b"\x00\x1a\xff") for _, data in after[len(before):])
        self.assertEqual(added, sorted(dropped.values()))

    def test_leaving_with_changes_asks_and_nothing_is_kept(self):
        self.open(self.copy("leave.d88"))
        asks = "const e = new Event('beforeunload', {cancelable: true}); window.dispatchEvent(e); return e.defaultPrevented;"
        self.assertFalse(self.js(asks))
        self.choose("HELLO.BAS")
        self.click("delete-button")
        self.wait_for(lambda: self.el("undo-button").get_attribute("disabled") is None, "the change")
        self.assertTrue(self.js(asks))
        self.current_bytes("leave.d88")
        self.assertFalse(self.js(asks))
        csp = self.js("return document.querySelector('meta[http-equiv=Content-Security-Policy]').content")
        for rule in ("default-src 'none'", "connect-src 'none'", "form-action 'none'"):
            self.assertIn(rule, csp)
        self.assertNotIn("unsafe-eval", csp.replace("wasm-unsafe-eval", ""))
        self.assertEqual(self.js("return [localStorage.length, sessionStorage.length, document.cookie]"), [0, 0, ""])
        # A failure inside the core is reported, and a new core takes over.
        self.js("setTimeout(() => { state.vfimg.listing(null, 1); })")
        self.wait_for(lambda: "That failed inside vfimg" in self.el("error").text, "the failure's report")
        self.choose("README.TXT")
        self.assertIn("README.TXT", self.el("chosen").text)

    def test_zz_screenshot_and_no_network(self):
        self.open(SAMPLE)
        self.choose("GAME.BIN")
        os.makedirs(ARTIFACTS, exist_ok=True)
        shot = os.path.join(ARTIFACTS, "page-with-sample.png")
        self.driver.save_screenshot(shot)
        with open(shot, "rb") as f:
            self.assertFalse(png_is_blank(f.read()))
        # Every request the page made in this browser's life: only the page.
        page_url = "file://" + PAGE
        self.assertEqual([url for url in page_requests(self.driver) if url != page_url], [])


class Served(unittest.TestCase):
    """The same page from a static server on the loopback address."""

    def test_ready_from_a_static_server(self):
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=os.path.dirname(PAGE))
        handler.log_message = lambda *args: None
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        work = tempfile.mkdtemp(prefix="vfimg-served-")
        driver = start_browser(work)
        try:
            url = f"http://127.0.0.1:{server.server_port}/{os.path.basename(PAGE)}"
            driver.get(url)
            Page.wait_ready(driver)
            driver.find_element(By.ID, "open-input").send_keys(SAMPLE)
            for _ in range(200):
                if driver.find_element(By.ID, "volume-label").text:
                    break
                time.sleep(0.025)
            self.assertEqual(driver.find_element(By.ID, "volume-label").text, "SAMPLE DISK")
            self.assertEqual(page_requests(driver), [url])
        finally:
            driver.quit()
            server.shutdown()
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    failed = len({test.id().split(" ")[0] for test, _ in result.failures + result.errors})
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
