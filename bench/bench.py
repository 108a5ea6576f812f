"""Benchmark of vfimg: DiskFile I/O against the floor, whole-process time and
peak memory against the floor program (bench/floor.c) in the C and the C.UTF-8
locale, the same work done by mtools and cpmtools, and how LOAD and SAVE grow
with the payload. Started by bench/run.

Usage: bench/run [--quick] [--runs N] [--keep] [--baseline REVISION]

bench/run installs what it needs from Debian (strace, mtools, cpmtools and
the build tools) when missing. This script builds the Release binaries in
build-release, makes every fixture in a temporary folder, and prints one
report made of five tables (six with --baseline, which builds vfimg of an
earlier revision and sets it beside the floor program and every writing
command) and a list of targets. vfimg runs under LC_ALL=C and LC_ALL=C.UTF-8. Nothing it prints is typed in: every figure is measured in this run.
"""

import argparse
import datetime
import gc
import os
import platform
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build-release"

# Commands the benchmark runs, and the Debian package of each.
GNU_TIME = "/usr/bin/time"

CPM_FORMAT = "cpm86-144feat"  # 1.44 MB, 256 directory entries: the size of the mtools floppy
CPM_IMAGE_BYTES = 160 * 18 * 512
TRACK_BUFFER = 7072

# What this program knows of each media type: track count, sectors per
# cluster, last cluster, and where the FAT and directory track lies.
GEOMETRY = {
    0x00: dict(name="2D", cylinders=40, spc=8, last=159, sys=(1, 18), fat_rec=14, dir_sectors=12),
    0x10: dict(name="2DD", cylinders=80, spc=16, last=159, sys=(0, 40), fat_rec=14, dir_sectors=12),
    0x20: dict(name="2HD", cylinders=77, spc=26, last=153, sys=(0, 35), fat_rec=24, dir_sectors=22),
}


def say(*parts):
    print(*parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- set-up

def build(cmake_args):
    say("bench: building Release binaries in", BUILD)
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", *cmake_args],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", str(BUILD), "vfimg", "vfimg-disk"], check=True,
                   stdout=subprocess.DEVNULL)
    floor = BUILD / "floor"
    subprocess.run(["cc", "-O2", "-static", "-Wall", "-o", str(floor), str(ROOT / "bench" / "floor.c")],
                   check=True)
    return str(BUILD / "vfimg"), str(BUILD / "vfimg-disk"), str(floor)


def build_revision(revision, folder):
    """The Release vfimg of an earlier revision of this repository, built from
    its own sources in `folder`, to measure the current one against."""
    say("bench: building vfimg of", revision, "in", folder)
    source = folder / "src"
    source.mkdir(parents=True)
    archive = subprocess.run(["git", "-C", str(ROOT), "archive", revision], check=True,
                             stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", str(source)], input=archive, check=True)
    out = folder / "build"
    subprocess.run(["cmake", "-S", str(source), "-B", str(out), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", str(out), "vfimg"], check=True, stdout=subprocess.DEVNULL)
    return str(out / "vfimg")


# ---------------------------------------------------------------- the DiskFile, read by the benchmark itself

def u32(b, off):
    return struct.unpack_from("<I", b, off)[0]


class DiskImage:
    """The first image of a DiskFile, seen from outside: tracks, FAT, directory."""

    def __init__(self, data):
        self.data = data
        self.media = data[0x1B]
        self.size = u32(data, 0x1C)
        self.offsets = [u32(data, 0x20 + 4 * i) for i in range(164)]
        self.geo = GEOMETRY[self.media]
        self.track_count = self.geo["cylinders"] * 2

    @classmethod
    def load(cls, path):
        return cls(Path(path).read_bytes())

    def extent(self, index):
        """(offset, length) of track `index` in the file, as vfimg bounds it."""
        start, nxt = self.offsets[index], self.offsets[index + 1]
        if start == 0 or start >= self.size:
            return None
        length = ((nxt if nxt else self.size) - start) & 0xFFFF
        return start, min(length, TRACK_BUFFER, self.size - start)

    def track_spans(self):
        """(start, end, index) of every track in the file."""
        return [(e[0], e[0] + e[1], i) for i in range(self.track_count) for e in [self.extent(i)] if e]

    def track_bytes(self, index):
        e = self.extent(index)
        return b"" if e is None else self.data[e[0]:e[0] + e[1]]

    def sector(self, head, cylinder, record):
        track = self.track_bytes(cylinder * 2 + head)
        pos, count = 0, track[4] if len(track) > 4 else 0
        for _ in range(count):
            size = struct.unpack_from("<H", track, pos + 14)[0]
            if track[pos + 2] == record:
                return track[pos + 16:pos + 16 + size]
            pos += 16 + size
        raise ValueError("no sector H%d C%d R%d" % (head, cylinder, record))

    @property
    def system_track(self):
        head, cylinder = self.geo["sys"]
        return cylinder * 2 + head

    def fat(self):
        head, cylinder = self.geo["sys"]
        return self.sector(head, cylinder, self.geo["fat_rec"])

    def id_sector(self):
        head, cylinder = self.geo["sys"]
        return self.sector(head, cylinder, self.geo["dir_sectors"] + 1)

    def raw_entries(self):
        head, cylinder = self.geo["sys"]
        raw = b"".join(self.sector(head, cylinder, r + 1) for r in range(self.geo["dir_sectors"]))
        return [raw[i:i + 16] for i in range(0, len(raw), 16)]

    def entries(self):
        head, cylinder = self.geo["sys"]
        raw = b"".join(self.sector(head, cylinder, r + 1) for r in range(self.geo["dir_sectors"]))
        for i in range(0, len(raw), 16):
            if raw[i] == 0xFF:
                return
            yield raw[i:i + 16]

    def files(self):
        return [e for e in self.entries() if e[0] != 0x00]

    def cluster_track(self, c):
        if self.media == 0x00:
            return (c // 4) * 2 + ((c >> 1) & 1)
        return (c // 2) * 2 + (c & 1)

    def free_clusters(self):
        fat = self.fat()
        return [c for c in range(self.geo["last"] + 1) if fat[c] == 0xFF]

    def chain_tracks(self, start):
        """Tracks holding the sectors LOAD reads for a chain."""
        fat, tracks, c, steps = self.fat(), set(), start, 0
        while c < 0xC0 and steps < 0xC0:
            v = fat[c]
            if (v - 0xC0 if v >= 0xC0 else self.geo["spc"]) > 0:
                tracks.add(self.cluster_track(c))
            c, steps = v, steps + 1
        return tracks

    def file_tracks(self, name=None):
        tracks = set()
        for e in self.files():
            if name is None or e[:9] == name:
                tracks |= self.chain_tracks(e[10])
        return tracks


def packed(name):
    base, _, ext = name.partition(".")
    return (base.ljust(6)[:6] + ext.ljust(3)[:3]).encode()


def changed_tracks(before, after):
    return {i for i in range(before.track_count) if before.track_bytes(i) != after.track_bytes(i)}


def write_back_steps(before, after):
    """The ordered steps of the write-back that have something to write to the
    FAT and directory track: the new chains (with the new entries but for their
    first byte), the directory and ID sector, the freed chains."""
    fat0, fat1 = before.fat(), after.fat()
    old, new = before.raw_entries(), after.raw_entries()
    gone = lambda e: e[0] in (0x00, 0xFF)
    taken = any(a != 0xFF and a != b for a, b in zip(fat1, fat0)) or \
        any(gone(o) and not gone(n) for o, n in zip(old, new))
    listed = old != new or before.id_sector() != after.id_sector()
    freed = any(a == 0xFF and b != 0xFF for a, b in zip(fat1, fat0))
    return int(taken) + int(listed) + int(freed)


# ---------------------------------------------------------------- counting DiskFile calls

TRACED = ("openat,close,lseek,read,pread64,readv,preadv,write,pwrite64,writev,pwritev,"
          "fsync,fdatasync,ftruncate")
CALL = re.compile(r"^(?:\d+\s+)?(\w+)\((\d+)?(.*)\)\s+=\s+(-?\d+)(?:.*<([\d.]+)>)?$")


def count_disk_calls(trace, image):
    """Reads and writes on the DiskFile, and the tracks they fell in."""
    spans = image.track_spans()
    pos, counts, touched, stray = 0, dict(reads=0, writes=0, seeks=0, syncs=0, sync_ms=0.0), set(), 0
    for line in Path(trace).read_text().splitlines():
        m = CALL.match(line)
        if not m:
            continue
        call, args, result = m.group(1), m.group(3), int(m.group(4))
        if call == "openat":
            pos = 0
        elif call == "lseek":
            counts["seeks"] += 1
            pos = result
        elif call in ("fsync", "fdatasync"):
            counts["syncs"] += 1
            counts["sync_ms"] += float(m.group(5) or 0) * 1000
        elif call in ("read", "readv", "pread64", "preadv", "write", "writev", "pwrite64", "pwritev"):
            where = pos
            if call.startswith("p"):
                where = int(args.rsplit(",", 1)[1])
            counts["reads" if "read" in call else "writes"] += 1
            track = next((i for start, end, i in spans if start <= where < end), None)
            if track is not None:
                touched.add(track)
            elif where != 0:
                stray += 1
            if not call.startswith("p") and result > 0:
                pos += result
    counts["touched"], counts["stray"] = touched, stray
    return counts


# ---------------------------------------------------------------- running and timing processes

class Job:
    """One program run: its words, folder, standard input, and what to redo before each run."""

    def __init__(self, label, argv, cwd, prepare=None, stdin=None, status=0, locale=None):
        self.label, self.cwd, self.prepare, self.stdin, self.status = label, str(cwd), prepare, stdin, status
        self.argv = [shutil.which(argv[0]) or argv[0], *map(str, argv[1:])]
        self.locale = locale  # LC_ALL for this job, else the run's
        self.times, self.rss = [], []

    def in_locale(self, locale):
        """The same run under LC_ALL=locale."""
        twin = Job(self.label, self.argv, self.cwd, self.prepare, self.stdin, self.status, locale)
        return twin

    def spawn(self, env, errlog, argv=None):
        """One run; returns its wall time in milliseconds and its rusage."""
        if self.prepare:
            self.prepare()
        if self.locale:
            env = dict(env, LC_ALL=self.locale)
        argv = argv or self.argv
        actions = [(os.POSIX_SPAWN_OPEN, 0, self.stdin or "/dev/null", os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 2, errlog, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
        here = os.getcwd()
        os.chdir(self.cwd)
        try:
            t0 = time.perf_counter_ns()
            pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
            _, status, usage = os.wait4(pid, 0)
            t1 = time.perf_counter_ns()
        finally:
            os.chdir(here)
        code = os.waitstatus_to_exitcode(status)
        if code != self.status:
            sys.exit("bench: %s ended with %d, not %d: %s\n%s" % (
                self.label, code, self.status, " ".join(argv), Path(errlog).read_text()[-2000:]))
        return (t1 - t0) / 1e6, usage

    def peak_memory(self, env, errlog, memlog):
        """Peak RSS in KiB of one run, taken by GNU time. The rusage of a child
        spawned straight from this script would start from the script's own
        size, as exec records the high-water mark of the memory it replaces."""
        self.spawn(env, errlog, [GNU_TIME, "-f", "%M", "-o", memlog, *self.argv])
        return int(Path(memlog).read_text().split()[-1])

    def median(self):
        return statistics.median(self.times)


def measure(jobs, runs, warmup, env, errlog, memory_runs):
    """Runs the jobs round by round, each round in a rotated order, and keeps
    the rounds after the warm-up; then takes the peak memory of each job."""
    gc.disable()
    try:
        for r in range(warmup + runs):
            shift = r % len(jobs)
            for job in jobs[shift:] + jobs[:shift]:
                ms, _ = job.spawn(env, errlog)
                if r >= warmup:
                    job.times.append(ms)
        memlog = errlog + ".mem"
        for _ in range(memory_runs):
            for job in jobs:
                job.rss.append(job.peak_memory(env, errlog, memlog))
    finally:
        gc.enable()
    return jobs


def fmt_ms(job):
    return "%.2f ms (%.2f–%.2f)" % (job.median(), min(job.times), max(job.times))


def fmt_rss(kib):
    return "%.2f MiB" % (kib / 1024)


def ratio(a, b):
    """Median over the rounds of a's time over b's time in the same round."""
    return statistics.median(x / y for x, y in zip(a.times, b.times))


def disturbed(job):
    """A floor command whose median is far above its best run: the machine was busy."""
    return job.median() > 1.5 * min(job.times)


def yes(ok):
    return "yes" if ok else "**no**"


# ---------------------------------------------------------------- fixtures

class Bench:
    def __init__(self, args):
        self.quick = args.quick
        self.runs = args.runs or (3 if args.quick else 21)
        self.warmup = 1 if args.quick else 3
        self.memory_runs = 3 if args.quick else 5
        self.ws = Path(tempfile.mkdtemp(prefix="vfimg-bench-"))
        self.keep = args.keep
        self.vfimg, self.disk_tool, self.floor = build(args.cmake_arg)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C",
                    "MTOOLSRC": "/dev/null", "MTOOLS_SKIP_CHECK": "1", "HOME": str(self.ws)}
        self.errlog = str(self.ws / "stderr.log")
        self.rand = random.Random(88)
        self.targets = []  # (target, measured, holds)
        self.out = []
        self.baseline_revision = args.baseline
        self.before_vfimg = None
        self.order_rows = []
        self.write_order_only = args.write_order_only

    # -- helpers
    def path(self, *parts):
        p = self.ws.joinpath(*parts)
        p.parent.mkdir(parents=True, exist_ok=True)
        return p

    def folder(self, *parts):
        p = self.ws.joinpath(*parts)
        p.mkdir(parents=True, exist_ok=True)
        return p

    def run(self, argv, cwd=None, stdin=None):
        with open(stdin or os.devnull, "rb") as inp:
            done = subprocess.run([str(a) for a in argv], cwd=cwd or self.ws, stdin=inp, env=self.env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            sys.exit("bench: %s failed (%d):\n%s" % (" ".join(map(str, argv)), done.returncode,
                                                   done.stdout.decode(errors="replace")[-3000:]))
        return done.stdout.decode(errors="replace")

    def host_files(self, folder, sizes, prefix):
        d = self.path(folder)
        d.mkdir(exist_ok=True)
        names = []
        for i, size in enumerate(sizes):
            name = "%s%03d.DAT" % (prefix, i + 1)
            (d / name).write_bytes(self.rand.randbytes(size))
            names.append(name)
        return d, names

    def new_image(self, name, media):
        p = self.path("img", name)
        self.run([self.disk_tool, "new", p, media, "BENCH"])
        return p

    def saved_image(self, name, media, folder):
        p = self.new_image(name, media)
        self.run([self.vfimg, p, "SAVE", "*"], cwd=folder)
        return p

    def mtools_image(self, name, folder=None, names=()):
        p = self.path("img", name)
        self.run(["mformat", "-C", "-f", "1440", "-i", p, "::"])
        if names:
            self.run(["mcopy", "-i", p, *names, "::"], cwd=folder)
        return p

    def cpm_image(self, name, folder=None, names=()):
        p = self.path("img", name)
        # mkfs.cpm writes the system tracks and the directory only; the rest of
        # the floppy has to be there already, blank as a formatted one.
        p.write_bytes(b"\xe5" * CPM_IMAGE_BYTES)
        self.run(["mkfs.cpm", "-f", CPM_FORMAT, p])
        if names:
            self.run(["cpmcp", "-f", CPM_FORMAT, p, *names, "0:"], cwd=folder)
        return p

    def make_fixtures(self):
        say("bench: making fixtures in", self.ws)
        fresh2d = DiskImage.load(self.new_image("fresh2d.d88", "2D"))
        fresh2hd_path = self.new_image("fresh2hd.d88", "2HD")
        fresh2hd = DiskImage.load(fresh2hd_path)
        self.fresh2hd = fresh2hd_path
        self.cluster_bytes = fresh2hd.geo["spc"] * 256

        # A 2D disk with a full directory: one-cluster files on every free
        # cluster, empty files in the remaining entries.
        entries = 24 if self.quick else 192
        data_files = min(len(fresh2d.free_clusters()), entries // 2 if self.quick else entries)
        self.dir_folder, self.dir_names = self.host_files(
            "host/dir", [2048] * data_files + [0] * (entries - data_files), "F")
        self.d2_full = self.saved_image("dir2d.d88", "2D", self.dir_folder)
        listed = DiskImage.load(self.d2_full).files()
        if len(listed) != entries:
            sys.exit("bench: the 2D fixture holds %d entries, not %d" % (len(listed), entries))

        # A full 2HD disk: two-cluster files on every free cluster.
        free = len(fresh2hd.free_clusters())
        self.full_count = 6 if self.quick else free // 2
        file_size = 2 * self.cluster_bytes
        self.full_folder, self.full_names = self.host_files("host/full", [file_size] * self.full_count, "L")
        self.h_full = self.saved_image("full2hd.d88", "2HD", self.full_folder)
        self.full_bytes = file_size * self.full_count
        if not self.quick and DiskImage.load(self.h_full).free_clusters():
            sys.exit("bench: the full 2HD fixture still has free clusters")

        # The LOAD and SAVE payloads at a tenth, half and all of the full disk.
        self.steps = []
        for label, share in (("tenth", 0.1), ("half", 0.5), ("whole", 1.0)):
            count = max(1, round(self.full_count * share))
            folder = self.path("host", "step-" + label)
            folder.mkdir(exist_ok=True)
            for name in self.full_names[:count]:
                shutil.copyfile(self.full_folder / name, folder / name)
            image = self.saved_image("step-%s.d88" % label, "2HD", folder)
            self.steps.append((label, count, count * file_size, folder, image))

        # Many host files for SAVE, then the disk that holds them for KILL.
        save_count = 6 if self.quick else 60
        self.save_folder, self.save_names = self.host_files("host/save", [10000] * save_count, "S")
        self.save_bytes = 10000 * save_count
        self.h_saved = self.saved_image("saved2hd.d88", "2HD", self.save_folder)
        # The same names with other bytes, to replace those files.
        self.replace_folder, _ = self.host_files("host/replace", [10000] * save_count, "S")

        # An empty 2HD disk whose free clusters still hold the old data.
        self.h_killed = self.path("img", "killed2hd.d88")
        shutil.copyfile(self.h_full, self.h_killed)
        self.run([self.vfimg, self.h_killed, "KILL", "*.*"])

        # The full 2HD disk's names with other bytes: every replacement has
        # only the clusters of the file it replaces.
        self.full_replace_folder, _ = self.host_files("host/fullreplace",
                                                      [file_size] * self.full_count, "L")
        # The full 2D directory with every other file deleted, so that CLEAN
        # moves the entries after each hole.
        self.d2_holes = self.path("img", "holes2d.d88")
        shutil.copyfile(self.d2_full, self.d2_holes)
        self.run([self.vfimg, self.d2_holes, "KILL", *self.dir_names[::2]])

        # The peers' images with the same payloads.
        self.m_dir = self.mtools_image("dir.msdos", self.dir_folder, self.dir_names)
        self.m_full = self.mtools_image("full.msdos", self.full_folder, self.full_names)
        self.m_fresh = self.mtools_image("fresh.msdos")
        self.m_saved = self.mtools_image("saved.msdos", self.save_folder, self.save_names)
        self.c_dir = self.cpm_image("dir.cpm", self.dir_folder, self.dir_names)
        self.c_full = self.cpm_image("full.cpm", self.full_folder, self.full_names)
        self.c_fresh = self.cpm_image("fresh.cpm")
        self.c_saved = self.cpm_image("saved.cpm", self.save_folder, self.save_names)

    # -- preparing a run: a fresh copy of an image, an empty folder
    def fresh_copy(self, source, target):
        # The copy is made durable before the run, as an image that has sat on
        # disk would be; otherwise a run that syncs pays for writing the copy.
        def prepare():
            shutil.copyfile(source, target)
            fd = os.open(target, os.O_RDONLY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
        return prepare

    def empty_folder(self, folder):
        def prepare():
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        return prepare

    def no_file(self, path):
        def prepare():
            if os.path.exists(path):
                os.unlink(path)
        return prepare

    # ---------------------------------------------------------------- 1. I/O floor

    def io_case(self, label, source, words, needed, cwd=None, stdin=None, mounts=1):
        work = self.path("io", "work.d88")
        self.fresh_copy(source, work)()
        before = DiskImage.load(work)
        cwd = cwd or self.path("io", "out")
        Path(cwd).mkdir(parents=True, exist_ok=True)
        calls = self.traced_calls(self.vfimg, work, words, cwd, stdin, before)
        after = DiskImage.load(work)
        need = needed(before, after) | {before.system_track}
        floor_writes = len(changed_tracks(before, after) - {before.system_track})
        if before.system_track in changed_tracks(before, after):
            floor_writes += write_back_steps(before, after)
        # A run that writes reads the FAT and directory track back once before
        # its first write, to see whether another program changed the file.
        floor_reads = mounts + len(need) + (1 if floor_writes else 0)
        extra = sorted(calls["touched"] - need)
        ok = calls["reads"] == floor_reads and calls["writes"] == floor_writes
        note = []
        if extra:
            note.append("tracks read but not needed: %s" % ", ".join(map(str, extra)))
        if calls["stray"]:
            note.append("%d calls off a track start" % calls["stray"])
        self.io_rows.append((label, calls["reads"], floor_reads, calls["reads"] - floor_reads,
                             calls["writes"], floor_writes, calls["writes"] - floor_writes,
                             (calls["syncs"], calls["sync_ms"]), ok, "; ".join(note)))
        return after

    def traced_calls(self, vfimg, work, words, cwd, stdin, before):
        trace = self.path("io", "trace.txt")
        self.run(["strace", "-f", "-qq", "-T", "-s", "0", "-P", work, "-e", "trace=" + TRACED, "-o", trace,
                  vfimg, work, *words], cwd=cwd, stdin=stdin)
        return count_disk_calls(trace, before)

    # ---------------------------------------------------------------- 5. the write order against a revision

    def write_cases(self):
        """Every workload that writes the DiskFile: (label, image, words, folder)."""
        first, out = self.full_names[0], self.path("io", "out")
        sector_data = self.path("io", "out", "cluster.bin")
        sector_data.write_bytes(self.rand.randbytes(self.cluster_bytes))
        return [
            ("NAME", self.d2_full, ["NAME", self.dir_names[0], "X" + self.dir_names[0][1:]], out),
            ("CHMOD +P file", self.d2_full, ["CHMOD", "+P", self.dir_names[0]], out),
            ("CHMOD +P volume", self.d2_full, ["CHMOD", "+P", ":"], out),
            ("SAVE %d new files" % len(self.save_names), self.fresh2hd, ["SAVE", "*"], self.save_folder),
            ("SAVE replacing %d files" % len(self.save_names), self.h_saved, ["SAVE", "*"],
             self.replace_folder),
            ("BSAVE one file", self.fresh2hd, ["BSAVE", "%s,&HC000" % first], self.full_folder),
            ('KILL "*.*" (%d files)' % len(self.save_names), self.h_saved, ["KILL", "*.*"], out),
            ("WRITE one cluster", self.h_full, ["WRITE", "10", sector_data], out),
            ("CLEAN (emptied 2HD)", self.h_killed, ["CLEAN"], out),
            ("SAVE replacing %d files on a full disk (2HD)" % self.full_count, self.h_full,
             ["SAVE", "*"], self.full_replace_folder),
            ("CLEAN moving %d entries (2D)" % (len(self.dir_names) // 2), self.d2_holes, ["CLEAN"],
             out),
        ]

    def write_order(self):
        """The same writing runs with the current vfimg and with the revision's:
        DiskFile writes and syncs, and whole-process time."""
        if not self.baseline_revision:
            return
        before_vfimg = self.baseline_vfimg()
        say("bench: the write order against", self.baseline_revision)
        t = self.folder("order")
        for label, image, words, folder in self.write_cases():
            work = t / "work.d88"
            calls = []
            for vfimg in (self.vfimg, before_vfimg):
                self.fresh_copy(image, work)()
                calls.append(self.traced_calls(vfimg, work, words, folder, None, DiskImage.load(image)))
                self.fresh_copy(image, work)()
                calls[-1]["all_syncs"] = self.all_syncs(vfimg, work, words, folder)
            now = Job("now", [self.vfimg, work, *words], folder, prepare=self.fresh_copy(image, work))
            then = Job("before", [before_vfimg, work, *words], folder,
                       prepare=self.fresh_copy(image, work))
            measure([now, then], self.runs, self.warmup, self.env, self.errlog, 1)
            self.order_rows.append((label, calls[0], calls[1], now, then))

    def all_syncs(self, vfimg, work, words, cwd):
        """Every sync of one run: the DiskFile's, its journal's and their folder's."""
        trace = self.path("io", "syncs.txt")
        self.run(["strace", "-f", "-qq", "-e", "trace=fsync,fdatasync", "-o", trace, vfimg, work,
                  *words], cwd=cwd)
        return sum(1 for line in Path(trace).read_text().splitlines() if CALL.match(line))

    def baseline_vfimg(self):
        if self.before_vfimg is None:
            self.before_vfimg = build_revision(self.baseline_revision, self.ws / "baseline")
        return self.before_vfimg

    # ---------------------------------------------------------------- 2. against the floor program

    def floor_program(self):
        """vfimg in both locales (and the baseline revision's, if given) beside
        the floor program doing the same work, interleaved round by round."""
        say("bench: vfimg against the floor program")
        t = self.folder("floor")
        out, work = t / "out", t / "work.d88"
        cases = [
            ("FILES, %d entries (2D)" % len(self.dir_names), ["FILES"], self.d2_full, None, t, None),
            ('LOAD "*.*", %d files (2HD)' % self.full_count, ["LOAD", "*.*"], self.h_full, None, out,
             self.empty_folder(out)),
            ("SAVE %d new files (2HD)" % len(self.save_names), ["SAVE", "*"], None, self.fresh2hd,
             self.save_folder, None),
            ("SAVE replacing %d files (2HD)" % len(self.save_names), ["SAVE", "*"], None, self.h_saved,
             self.replace_folder, None),
            ('KILL "*.*", %d files (2HD)' % len(self.save_names), ["KILL", "*.*"], None, self.h_saved, t,
             None),
        ]
        before = self.baseline_vfimg() if self.baseline_revision else None
        self.floor_rows = []
        for title, words, image, copied, cwd, prepare in cases:
            if copied is not None:
                image, prepare = work, self.fresh_copy(copied, work)
            floor_words = [words[0]]  # the floor knows only "*.*" and "*"
            floor = Job("floor", [self.floor, image, *floor_words], cwd, prepare=prepare)
            vf = Job(words[0], [self.vfimg, image, *words], cwd, prepare=prepare)
            jobs = [vf.in_locale("C"), vf.in_locale("C.UTF-8"), floor]
            if before:
                old = Job("before", [before, image, *words], cwd, prepare=prepare)
                jobs += [old.in_locale("C"), old.in_locale("C.UTF-8")]
            measure(jobs, self.runs, self.warmup, self.env, self.errlog, self.memory_runs)
            self.floor_rows.append((title, jobs))
            for job, locale in ((jobs[0], "C"), (jobs[1], "C.UTF-8")):
                r = ratio(job, floor)
                self.targets.append(("%s (%s) within 1.1× the floor program" % (title, locale),
                                     "%.2f×" % r, r <= 1.1))
                self.targets.append(("%s (%s) peak memory at most 1 MiB" % (title, locale),
                                     fmt_rss(max(job.rss)), max(job.rss) <= 1024))

    def io_floor(self):
        say("bench: counting DiskFile calls")
        self.io_rows = []
        none = lambda b, a: set()
        first = self.full_names[0]
        self.io_case("FILES (full 2D directory)", self.d2_full, ["FILES"], none)
        self.io_case("CHKDSK /V (full 2D disk)", self.d2_full, ["CHKDSK", "/V"], none)
        self.io_case("NAME", self.d2_full, ["NAME", self.dir_names[0], "X" + self.dir_names[0][1:]], none)
        self.io_case("CHMOD +P file", self.d2_full, ["CHMOD", "+P", self.dir_names[0]], none)
        self.io_case("CHMOD +P volume", self.d2_full, ["CHMOD", "+P", ":"], none)
        loaded = self.folder("io", "load")
        self.io_case('LOAD "*.*" (full 2HD)', self.h_full, ["LOAD", "*.*"],
                     lambda b, a: b.file_tracks(), cwd=loaded)
        same_files(self.full_folder, loaded, self.full_names)
        self.io_case("LOAD one file", self.h_full, ["LOAD", first],
                     lambda b, a: b.file_tracks(packed(first)))
        saved = self.io_case("SAVE %d files" % len(self.save_names), self.fresh2hd, ["SAVE", "*"],
                             lambda b, a: a.file_tracks(), cwd=self.save_folder)
        if len(saved.files()) != len(self.save_names):
            sys.exit("bench: SAVE stored %d of %d files" % (len(saved.files()), len(self.save_names)))
        bsaved = self.io_case("BSAVE one file", self.fresh2hd, ["BSAVE", "%s,&HC000" % first],
                              lambda b, a: a.file_tracks(), cwd=self.full_folder)
        bin_image = self.path("io", "bsaved.d88")
        bin_image.write_bytes(bsaved.data)
        self.io_case("BLOAD one file", bin_image, ["BLOAD", first],
                     lambda b, a: b.file_tracks(packed(first)))
        self.io_case('KILL "*.*" (%d files)' % len(self.save_names), self.h_saved, ["KILL", "*.*"], none)
        self.io_case("READ DIR", self.h_full, ["READ", "DIR", "dir.bin"], none)
        sector_data = self.path("io", "out", "cluster.bin")
        sector_data.write_bytes(self.rand.randbytes(self.cluster_bytes))
        self.io_case("WRITE one cluster", self.h_full, ["WRITE", "10", sector_data],
                     lambda b, a: {b.cluster_track(10)})
        self.io_case("CLEAN (emptied 2HD)", self.h_killed, ["CLEAN"],
                     lambda b, a: {b.cluster_track(c) for c in b.free_clusters()})
        self.io_case("CLEAN (fresh 2HD, nothing to change)", self.fresh2hd, ["CLEAN"],
                     lambda b, a: {b.cluster_track(c) for c in b.free_clusters()})
        self.io_case("SHELL, %d commands" % self.shell_count, self.d2_full, ["SHELL"],
                     lambda b, a: b.file_tracks(packed(self.dir_names[0])),
                     stdin=self.session_input)

        holds = all(r[8] for r in self.io_rows)
        missed = [r[0] for r in self.io_rows if not r[8]]
        self.targets.append(("DiskFile reads and writes equal the floor, for every command",
                             "all %d rows at the floor" % len(self.io_rows) if holds else
                             "above the floor: " + "; ".join(missed), holds))

    # ---------------------------------------------------------------- 2 and 3. time, memory, peers

    def workloads(self):
        say("bench: timing (%d rounds after %d warm-up)" % (self.runs, self.warmup))
        t = self.folder("t")
        cp_dst = t / "copy.img"
        rows = []

        def group(title, target_share, vf, mt, cpm, image, extra=None):
            floors = [Job("cp", ["cp", image, cp_dst], t, prepare=self.no_file(cp_dst)),
                      Job("cat", ["cat", image], t)]
            utf8 = vf.in_locale("C.UTF-8")
            jobs = [vf] + [j for j in (mt, cpm, extra) if j] + floors + [utf8]
            measure(jobs, self.runs, self.warmup, self.env, self.errlog, self.memory_runs)
            rows.append((title, vf, mt, cpm, floors[0], floors[1], target_share, extra, utf8))
            return jobs

        fmt = ["-f", CPM_FORMAT]
        out = t / "out"
        group("FILES, %d entries (2D)" % len(self.dir_names), 0.5,
              Job("FILES", [self.vfimg, self.d2_full, "FILES"], t),
              Job("mdir", ["mdir", "-i", self.m_dir, "::"], t),
              Job("cpmls", ["cpmls", *fmt, self.c_dir], t), self.d2_full)
        extractors = group('LOAD "*.*", %d files, %.0f KiB (2HD)' % (self.full_count, self.full_bytes / 1024), 0.5,
              Job("LOAD", [self.vfimg, self.h_full, "LOAD", "*.*"], out, prepare=self.empty_folder(out)),
              Job("mcopy out", ["mcopy", "-n", "-i", self.m_full, "::*", "."], out,
                  prepare=self.empty_folder(out)),
              Job("cpmcp out", ["cpmcp", *fmt, self.c_full, "0:*", "."], out,
                  prepare=self.empty_folder(out)), self.h_full,
              extra=Job("cp -r of the %d files" % self.full_count, ["cp", "-r", self.full_folder, out / "copy"],
                        t, prepare=self.empty_folder(out)))
        for job in extractors[:3]:  # LOAD, mcopy out, cpmcp out: each leaves every file behind
            job.spawn(self.env, self.errlog)
            same_files(self.full_folder, out, self.full_names, lower="cpm" in job.label)
        work = t / "work.img"
        group("SAVE %d files, %.0f KiB (2HD)" % (len(self.save_names), self.save_bytes / 1024), 0.5,
              Job("SAVE", [self.vfimg, work, "SAVE", "*"], self.save_folder,
                  prepare=self.fresh_copy(self.fresh2hd, work)),
              Job("mcopy in", ["mcopy", "-i", work, *self.save_names, "::"], self.save_folder,
                  prepare=self.fresh_copy(self.m_fresh, work)),
              Job("cpmcp in", ["cpmcp", *fmt, work, *self.save_names, "0:"], self.save_folder,
                  prepare=self.fresh_copy(self.c_fresh, work)), self.h_saved,
              extra=Job("cat of the %d files" % len(self.save_names), ["cat", *self.save_names],
                        self.save_folder))
        group('KILL "*.*", %d files (2HD)' % len(self.save_names), 0.5,
              Job("KILL", [self.vfimg, work, "KILL", "*.*"], t, prepare=self.fresh_copy(self.h_saved, work)),
              Job("mdel", ["mdel", "-i", work, "::*"], t, prepare=self.fresh_copy(self.m_saved, work)),
              Job("cpmrm", ["cpmrm", *fmt, work, "0:*"], t, prepare=self.fresh_copy(self.c_saved, work)),
              self.h_saved)
        group("CHKDSK /V, %d chains (2D)" % len(DiskImage.load(self.d2_full).files()), None,
              Job("CHKDSK", [self.vfimg, self.d2_full, "CHKDSK", "/V"], t),
              None,
              Job("fsck.cpm -n", ["fsck.cpm", "-n", *fmt, self.c_dir], t), self.d2_full)
        group("CLEAN, emptied 2HD (every free cluster)", None,
              Job("CLEAN", [self.vfimg, work, "CLEAN"], t, prepare=self.fresh_copy(self.h_killed, work)),
              None, None, self.h_killed)
        self.time_rows = rows

        for title, vf, mt, cpm, cp, cat, share, extra, _ in rows:
            if share is not None and mt is not None:
                r = ratio(vf, mt)
                self.targets.append(("%s at most %.1f× %s" % (vf.label, share, mt.label),
                                     "%.2f×" % r, r <= share))
            if vf.label == "LOAD":
                r = ratio(vf, cp)
                self.targets.append(("LOAD of the full 2HD disk within 1.5× cp", "%.2f×" % r, r <= 1.5))
        self.all_vfimg_jobs = [r[1] for r in rows] + [r[8] for r in rows]

    def disk_tool_workloads(self):
        """vfimg-disk's file verbs beside mtools and the floor program doing
        their I/O, and list and check of many DiskFiles and of one DiskFile
        of many images beside cat of the same bytes, with peak memory."""
        say("bench: vfimg-disk")
        t = self.folder("disk")
        out = t / "out"
        self.disk_rows = []

        def row(title, tool, *others):
            measure([tool, *others], self.runs, self.warmup, self.env, self.errlog, self.memory_runs)
            self.disk_rows.append((title, tool, others))
            return tool, others

        ls, (mdir, floor) = row(
            "ls, %d entries (2D)" % len(self.dir_names),
            Job("ls", [self.disk_tool, "ls", self.d2_full], t),
            Job("mdir", ["mdir", "-i", self.m_dir, "::"], t),
            Job("floor FILES", [self.floor, self.d2_full, "FILES"], t))
        get, (mcopy, floor_load) = row(
            'get "*.*", %d files (2HD)' % self.full_count,
            Job("get", [self.disk_tool, "get", self.h_full, "1", "*.*"], out,
                prepare=self.empty_folder(out)),
            Job("mcopy out", ["mcopy", "-n", "-i", self.m_full, "::*", "."], out,
                prepare=self.empty_folder(out)),
            Job("floor LOAD", [self.floor, self.h_full, "LOAD"], out, prepare=self.empty_folder(out)))
        get.spawn(self.env, self.errlog)
        same_files(self.full_folder, out, self.full_names)
        for tool, other in ((ls, mdir), (get, mcopy)):
            r = ratio(tool, other)
            self.targets.append(("vfimg-disk %s at most 1.0× %s" % (tool.label, other.label),
                                 "%.2f×" % r, r <= 1.0))
        for tool, other in ((ls, floor), (get, floor_load)):
            r = ratio(tool, other)
            self.targets.append(("vfimg-disk %s within 1.1× the floor program" % tool.label,
                                 "%.2f×" % r, r <= 1.1))

        count = 20 if self.quick else 200
        many = [self.path("disk", "many", "d%03d.d88" % i) for i in range(count)]
        for p in many:
            shutil.copyfile(self.h_full, p)
        one = self.path("disk", "one.d88")
        with open(one, "wb") as f:
            for _ in range(count):
                f.write(Path(self.h_full).read_bytes())
        peak = 0
        for what, files in (("%d 2HD DiskFiles" % count, many),
                            ("one DiskFile of %d 2HD images" % count, [one])):
            cat = Job("cat", ["cat", *files], t)
            for command in ("list", "check"):
                tool, _ = row("%s of %s (%.0f MiB)" % (command, what, count * os.path.getsize(self.h_full) / 1048576),
                              Job(command, [self.disk_tool, command, *files], t), cat)
                r = ratio(tool, cat)
                limit = 1.0 if command == "list" else 1.2
                self.targets.append(("vfimg-disk %s of %s %s cat of them" % (
                    command, what, "below" if command == "list" else "at most 1.2×"),
                    "%.2f×" % r, r < limit if command == "list" else r <= limit))
                peak = max(peak, max(tool.rss))
        self.targets.append(("Peak memory of vfimg-disk list and check at most 8 MiB, whatever the size",
                             "highest %s" % fmt_rss(peak), peak <= 8192))

    def shell_mixes(self):
        """Two cycles of commands: one that only reads the image and prints,
        and one that also writes a host file with LOAD."""
        first = self.dir_names[0]
        return [("listing and checking", [["FILES"], ["CHKDSK"], ["FILES", first], ["CHMOD", "*", first]]),
                ("with LOAD of one file", [["FILES"], ["CHKDSK"], ["LOAD", first], ["FILES", first]])]

    def write_session_inputs(self):
        self.sessions = []
        for i, (title, cycle) in enumerate(self.shell_mixes()):
            commands = [cycle[k % len(cycle)] for k in range(self.shell_count)]
            stdin = self.path("shell", "session-%d.txt" % i)
            stdin.write_text("".join(" ".join(words) + "\n" for words in commands) + "EXIT\n")
            script = self.path("shell", "runs-%d.sh" % i)
            script.write_text("".join("'%s' '%s' %s >/dev/null\n" % (
                self.vfimg, self.d2_full, " ".join("'%s'" % w for w in words)) for words in commands))
            self.sessions.append((title, str(stdin), script))
        self.session_input = self.sessions[-1][1]

    def shell(self):
        say("bench: SHELL sessions against separate runs")
        out = self.folder("shell", "out")
        rounds = max(3, self.runs // 4)
        self.shell_rows = []
        for title, stdin, script in self.sessions:
            session = Job("SHELL session", [self.vfimg, self.d2_full, "SHELL"], out, stdin=stdin)
            separate = Job("separate runs", ["sh", script], out)
            measure([session, separate], rounds, 1, self.env, self.errlog, self.memory_runs)
            self.shell_rows.append((title, session, separate))
            r = ratio(session, separate)
            self.targets.append(("%d commands (%s) in one SHELL session at most 5 %% of %d separate runs"
                                 % (self.shell_count, title, self.shell_count), "%.1f %%" % (100 * r),
                                 r <= 0.05))
            self.all_vfimg_jobs.append(session)

    # ---------------------------------------------------------------- 4. growth

    def growth(self):
        say("bench: LOAD and SAVE at three payload sizes")
        t = self.folder("growth")
        self.growth_rows = []
        for command in ("LOAD", "SAVE"):
            jobs = []
            for label, count, nbytes, folder, image in self.steps:
                if command == "LOAD":
                    out = t / ("out-" + label)
                    job = Job("LOAD", [self.vfimg, image, "LOAD", "*.*"], out, prepare=self.empty_folder(out))
                else:
                    work = t / ("work-%s.d88" % label)
                    job = Job("SAVE", [self.vfimg, work, "SAVE", "*"], folder,
                              prepare=self.fresh_copy(self.fresh2hd, work))
                job.step = (label, count, nbytes)
                jobs.append(job)
            measure(jobs, self.runs, self.warmup, self.env, self.errlog, self.memory_runs)
            (_, _, b0), (_, _, b1), (_, _, b2) = (j.step for j in jobs)
            t0, t1, t2 = (j.median() for j in jobs)
            # Straight line through the smallest and the largest payload, read at the middle one.
            expected = t0 + (t2 - t0) * (b1 - b0) / (b2 - b0)
            off = abs(t1 - expected) / max(t2 - t0, 1e-9)
            # A dynamically linked run's peak moves by a few pages from run to
            # run; growth counts only when it is beyond that jitter.
            jitter = max(max(j.rss) - min(j.rss) for j in jobs)
            growth = statistics.median(jobs[-1].rss) - statistics.median(jobs[0].rss)
            flat = growth <= max(64, jitter)
            self.growth_rows.append((command, jobs, off, growth))
            self.targets.append(("%s time grows linearly with the bytes moved" % command,
                                 "middle size %.0f %% of the span off the line" % (100 * off), off <= 0.15))
            self.targets.append(("%s peak memory flat across payload sizes" % command,
                                 "whole − tenth: %+d KiB (run-to-run jitter %d KiB)" % (growth, jitter),
                                 flat))
            self.all_vfimg_jobs.extend(jobs)

    # ---------------------------------------------------------------- the report

    def memory_target(self):
        peak = max(max(j.rss) for j in self.all_vfimg_jobs)
        self.targets.append(("Peak memory of vfimg at most 2 MiB", "highest %s" % fmt_rss(peak),
                             peak <= 2048))

    def baseline(self):
        """What a run of vfimg costs before it does any work: the usage text."""
        usage = Job("vfimg (usage only)", [self.vfimg], self.ws, status=255)
        utf8 = usage.in_locale("C.UTF-8")
        true = Job("true", ["true"], self.ws)
        measure([usage, utf8, true], self.runs, self.warmup, self.env, self.errlog, self.memory_runs)
        self.baselines = (usage, utf8, true)

    def report(self):
        p = self.out.append
        p("vfimg benchmark, %s, %d cores (nproc), %s, Python %s%s" % (
            datetime.date.today().isoformat(), os.cpu_count(), cpu_model(), platform.python_version(),
            ", quick sizes" if self.quick else ""))
        p("Release build with %s; vfimg binary %s. Temporary folder on %s." % (
            compiler(), describe_binary(self.vfimg), fs_type(self.ws)))
        p("%d timed rounds after %d warm-up, interleaved; times are medians (min–max) of whole "
          "processes, ratios the median of the ratios within each round; peak is the highest RSS "
          "of %d runs under GNU time." % (
              self.runs, self.warmup, self.memory_runs))
        p("")
        p("**1. DiskFile calls against the floor** (floor: one header read, one read per track the "
          "command needs, one more read of the FAT and directory track before a run's first "
          "write, one write per data track whose bytes changed and one per step of the "
          "ordered write-back with something to change on the FAT and directory track)")
        p("")
        p("| Command | Reads | Floor | Excess | Writes | Floor | Excess | fsync (time in it) | At floor | Note |")
        p("|---|---:|---:|---:|---:|---:|---:|---:|---|---|")
        for label, r, fr, er, w, fw, ew, syncs, ok, note in self.io_rows:
            p("| %s | %d | %d | %+d | %d | %d | %+d | %d (%.2f ms) | %s | %s |" % (
                label, r, fr, er, w, fw, ew, syncs[0], syncs[1], yes(ok), note))
        p("")
        p("**2. Whole process against the floor program** (bench/floor.c, static: the lock, the "
          "header, each needed track read once, each changed one written once, the other-writer "
          "re-read and vfimg's syncs; host files in one write each; interleaved in one run)")
        p("")
        before = " | before C | before C.UTF-8 | ÷ before (C) | ÷ before (C.UTF-8)" if self.before_vfimg else ""
        p("| Workload | floor | vfimg C | vfimg C.UTF-8 | ÷ floor (C) | ÷ floor (C.UTF-8) | Peak floor | "
          "Peak C | Peak C.UTF-8%s |" % before)
        p("|---|---|---|---|---:|---:|---:|---:|---:%s|" % ("|---|---|---:|---:" if before else ""))
        for title, jobs in self.floor_rows:
            c, u, floor = jobs[:3]
            row = "| %s | %s | %s | %s | %.2f× | %.2f× | %s | %s | %s |" % (
                title, fmt_ms(floor), fmt_ms(c), fmt_ms(u), ratio(c, floor), ratio(u, floor),
                fmt_rss(max(floor.rss)), fmt_rss(max(c.rss)), fmt_rss(max(u.rss)))
            if len(jobs) > 3:
                bc, bu = jobs[3:]
                row += " %s | %s | %.2f× | %.2f× |" % (fmt_ms(bc), fmt_ms(bu), ratio(c, bc), ratio(u, bu))
            p(row)
        p("")
        p("**3. Whole process, against the peers and the floor commands on the same image**")
        p("")
        p("| Workload | vfimg | vfimg C.UTF-8 | Peak | mtools | cpmtools | cp | cat | ÷ mtools | ÷ cpmtools | ÷ cp |")
        p("|---|---|---|---:|---|---|---|---|---:|---:|---:|")
        for title, vf, mt, cpm, cp, cat, _, extra, utf8 in self.time_rows:
            p("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                title + (" (busy machine: cat %.1f× its best)" % (cat.median() / min(cat.times))
                         if disturbed(cat) else ""), fmt_ms(vf), fmt_ms(utf8),
                fmt_rss(max(vf.rss + utf8.rss)),
                "%s %s" % (mt.label, fmt_ms(mt)) if mt else "–",
                "%s %s" % (cpm.label, fmt_ms(cpm)) if cpm else "–",
                fmt_ms(cp), fmt_ms(cat),
                "%.2f×" % ratio(vf, mt) if mt else "–",
                "%.2f×" % ratio(vf, cpm) if cpm else "–",
                "%.2f×" % ratio(vf, cp)))
            if extra:
                p("| ↳ the same host files alone: %s | %s | | %s | | | | | | | %.2f× of it |" % (
                    extra.label, fmt_ms(extra), fmt_rss(max(extra.rss)), ratio(vf, extra)))
        for title, session, separate in self.shell_rows:
            p("| SHELL, %d commands on stdin (%s) | %s | | %s | %d separate runs: %s | | | | | | %.1f %% of separate |"
              % (self.shell_count, title, fmt_ms(session), fmt_rss(max(session.rss)), self.shell_count,
                 fmt_ms(separate), 100 * ratio(session, separate)))
        usage, utf8, true = self.baselines
        p("| vfimg with no arguments (start-up only) | %s | %s | %s | | | | | | | |" % (
            fmt_ms(usage), fmt_ms(utf8), fmt_rss(max(usage.rss + utf8.rss))))
        p("| `true` (process floor) | %s | | %s | | | | | | | |" % (fmt_ms(true), fmt_rss(max(true.rss))))
        p("")
        p("**4. Growth with the payload (2HD, files of two clusters)**")
        p("")
        p("| Command | Payload | Files | Bytes | Time | Peak | ms per MiB |")
        p("|---|---|---:|---:|---|---:|---:|")
        for command, jobs, off, growth in self.growth_rows:
            for j in jobs:
                label, count, nbytes = j.step
                p("| %s | %s | %d | %d | %s | %s | %.2f |" % (command, label, count, nbytes, fmt_ms(j),
                                                          fmt_rss(statistics.median(j.rss)),
                                                          j.median() / (nbytes / 1048576)))
        p("")
        p("**6. vfimg-disk's verbs, list and check** (beside mtools, the floor program doing "
          "the same I/O, and cat of the same bytes)")
        p("")
        p("| Workload | vfimg-disk | Peak | Beside | Its time | Its peak | ÷ it |")
        p("|---|---|---:|---|---|---:|---:|")
        for title, tool, others in self.disk_rows:
            for other in others:
                p("| %s | %s | %s | %s | %s | %s | %.2f× |" % (
                    title, fmt_ms(tool), fmt_rss(max(tool.rss)), other.label, fmt_ms(other),
                    fmt_rss(max(other.rss)), ratio(tool, other)))
        self.report_write_order()
        p("")
        p("**Targets**")
        p("")
        p("| Target | Measured | Holds |")
        p("|---|---|---|")
        for target, measured, ok in self.targets:
            p("| %s | %s | %s |" % (target, measured, yes(ok)))
        print("\n".join(self.out))

    def report_write_order(self):
        p = self.out.append
        if self.order_rows:
            p("")
            p("**5. The ordered write-back against the write order of %s** (DiskFile writes and "
              "syncs of one run; time of the whole process)" % self.baseline_revision)
            p("")
            p("| Command | Writes | Before | fsync (time in it) | Before | All syncs | Before | Time | "
              "Before | ÷ before |")
            p("|---|---:|---:|---:|---:|---:|---:|---|---|---:|")
            for label, now, then, job_now, job_then in self.order_rows:
                p("| %s | %d | %d | %d (%.2f ms) | %d (%.2f ms) | %d | %d | %s | %s | %.2f× |" % (
                    label, now["writes"], then["writes"], now["syncs"], now["sync_ms"], then["syncs"],
                    then["sync_ms"], now["all_syncs"], then["all_syncs"], fmt_ms(job_now),
                    fmt_ms(job_then), ratio(job_now, job_then)))

    def go(self):
        try:
            self.shell_count = 20 if self.quick else 1000
            self.make_fixtures()
            if self.write_order_only:
                self.write_order()
                self.report_write_order()
                print("\n".join(self.out))
                return
            self.write_session_inputs()
            self.io_floor()
            self.floor_program()
            self.write_order()
            self.workloads()
            self.shell()
            self.disk_tool_workloads()
            self.growth()
            self.baseline()
            self.memory_target()
            self.report()
        finally:
            if self.keep:
                say("bench: fixtures kept in", self.ws)
            else:
                shutil.rmtree(self.ws, ignore_errors=True)


def same_files(expected, got, names, lower=False):
    """Every host file came out byte for byte (the payloads fill whole sectors);
    cpmcp gives the names it extracts in lower case."""
    for name in names:
        out = Path(got) / (name.lower() if lower else name)
        if not out.exists() or (Path(expected) / name).read_bytes() != out.read_bytes():
            sys.exit("bench: %s did not come out as it went in" % out)


def cpu_model():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def describe_binary(path):
    data = Path(path).read_bytes()
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phsize, phnum = struct.unpack_from("<HH", data, 0x36)
    interp = any(struct.unpack_from("<I", data, phoff + i * phsize)[0] == 3 for i in range(phnum))
    if not interp:
        linkage = "static"
    elif b"libstdc++.so" in data:
        linkage = "dynamic, shared libstdc++"
    else:
        linkage = "dynamic"
    return "%d KiB, %s" % (len(data) // 1024, linkage)


def compiler():
    try:
        return subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    except (OSError, IndexError):
        return "unknown compiler"


def fs_type(path):
    try:
        return subprocess.run(["stat", "-f", "-c", "%T", str(path)], capture_output=True,
                              text=True).stdout.strip()
    except OSError:
        return "unknown"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="tiny payloads and few rounds, to prove it works")
    ap.add_argument("--runs", type=int, help="timed rounds per workload (default 21, quick 3)")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder with the fixtures")
    ap.add_argument("--cmake-arg", action="append", default=[], help="extra argument for cmake")
    ap.add_argument("--baseline", metavar="REVISION",
                    help="also measure every writing command against vfimg built from this git revision")
    ap.add_argument("--write-order-only", action="store_true",
                    help="with --baseline: measure only the writing commands against the revision")
    args = ap.parse_args()
    Bench(args).go()


if __name__ == "__main__":
    main()
