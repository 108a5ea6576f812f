#!/usr/bin/env python3
"""vfimg-disk's file verbs run as a user would: real programs, real files.

  file_verbs_test.py VFIMG-DISK VFIMG

Each verb has a table of cases (normal use and each refusal); the JSON of ls
and map is parsed and checked field by field, the SVG map parsed as XML; the
round trips go through vfimg's own LOAD and BLOAD; a read-only DiskFile is
read as an ordinary user. Prints "N passed, M failed".
"""
import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

DISK_TOOL, VFIMG = (os.path.abspath(p) for p in sys.argv[1:3])
UTF8 = {"LC_ALL": "C.UTF-8"}
C = {"LC_ALL": "C"}
KATAKANA = "\uff79\uff9e\uff70\uff91"  # ｹﾞｰﾑ, the stored bytes B9 DE B0 D1

passed = 0
failed = []


def check(what, condition, detail=""):
    global passed
    if condition:
        passed += 1
    else:
        failed.append(f"{what}: {detail}")


_copies_for_users = {}


def runnable_by_anyone(program):
    """A copy of `program` that an ordinary user may run: the build folder can
    lie in a home folder that only its owner may enter."""
    if program not in _copies_for_users:
        folder = tempfile.mkdtemp()
        atexit.register(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy(program, copy)
        os.chmod(copy, 0o755)
        _copies_for_users[program] = copy
    return _copies_for_users[program]


def run(args, cwd, env=None, user=None, program=DISK_TOOL):
    environment = {"PATH": os.environ.get("PATH", ""), "LC_ALL": "C"}
    environment.update(env or {})
    command = [program] + args
    if user:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups",
                   runnable_by_anyone(program)] + args
    r = subprocess.run(command, cwd=cwd, env=environment, capture_output=True)
    return r.returncode, r.stdout, r.stderr.decode("utf-8", "replace")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fresh_disk(d, name="d.d88"):
    """A 2D image with a text file, a binary file, a write- and a read-protected file."""
    run(["new", name, "2D", "WORK", "--force"], d)
    write(os.path.join(d, "HELLO.BAS"), b'10 PRINT "HI"\n20 END\n')
    write(os.path.join(d, "GAME.BIN"), bytes(range(256)) * 12)
    write(os.path.join(d, "KEEP.DAT"), b"keep" * 100)
    write(os.path.join(d, "HIDE.DAT"), b"hide")
    assert run(["put", name, "1", "HELLO.BAS", "--text"], d)[0] == 0
    assert run(["put", name, "1", "GAME.BIN", "--binary", "C000"], d)[0] == 0
    assert run(["put", name, "1", "KEEP.DAT", "HIDE.DAT"], d)[0] == 0
    assert run(["attr", name, "1", "+P", "KEEP.DAT"], d)[0] == 0
    assert run(["attr", name, "1", "+E", "HIDE.DAT"], d)[0] == 0
    for f in ["HELLO.BAS", "GAME.BIN", "KEEP.DAT", "HIDE.DAT"]:
        os.remove(os.path.join(d, f))
    return read(os.path.join(d, name))


def vfimg_load(d, disk, command, name):
    out = os.path.join(d, "vfimg-out")
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    run([os.path.join("..", disk), command, name], out, program=VFIMG)
    return read(os.path.join(out, name))


def test_ls(d):
    fresh_disk(d)
    status, out, err = run(["ls", "d.d88"], d)
    check("ls text", out == (
        b'image 1 of d.d88: "WORK" 2D, writable\n'
        b"NAME        ATTR      START CLUSTERS SECTORS   BYTES  LOAD  LENGTH\n"
        b"HELLO  BAS  A-------      1        1       1     256\n"
        b"GAME  *BIN  A------B      2        2      13    3328  C000    3072\n"
        b"KEEP   DAT  A--P----      4        1       2     512\n"
        b"HIDE   DAT  A-E-----      5        1       1     256\n"
        b"4 files, 152 free clusters (311296 bytes)\n") and status == 0, out)
    status, out, err = run(["ls", "d.d88", "1", "--json"], d)
    doc = json.loads(out)
    check("ls json top", (doc["file"], doc["image"], doc["disk_name"], doc["disk_name_hex"],
                          doc["media"], doc["write_protected"], doc["free_clusters"],
                          doc["free_bytes"]) ==
          ("d.d88", 1, "WORK", "574f524b", "2D", False, 152, 311296), doc)
    game = doc["files"][1]
    check("ls json binary file", game == {
        "name": "GAME.BIN", "name_hex": "47414d45202042494e", "attribute": 1,
        "attributes": "A------B", "start_cluster": 2, "clusters": 2, "sectors": 13,
        "bytes": 3328, "load_address": 0xC000, "length": 3072}, game)
    check("ls json plain file", doc["files"][0]["load_address"] is None and
          doc["files"][0]["length"] is None, doc["files"][0])
    cases = [
        (["ls", "d.d88", "2"], 2, "vfimg-disk: d.d88 has no image 2 (it holds 1 image)\n"),
        (["ls", "d.d88", "x"], 2, "vfimg-disk: 'x' is not an image number\n"),
        (["ls", "missing.d88"], 2, "vfimg-disk: cannot open missing.d88: No such file or directory\n"),
        (["ls", "d.d88", "--wide"], 2, "usage: vfimg-disk ls FILE [N] [--json]\n"),
    ]
    for args, want_status, want_err in cases:
        status, out, err = run(args, d)
        check("ls " + " ".join(args[1:]), (status, err) == (want_status, want_err), (status, err))


def test_get(d):
    disk = fresh_disk(d)
    cases = [
        # args, status, stderr, {host file: bytes}
        (["get", "d.d88", "1", "HELLO.BAS", "--text"], 0, "",
         {"HELLO.BAS": b'10 PRINT "HI"\n20 END\n'}),
        (["get", "d.d88", "1", "HELLO.BAS"], 0, "",
         {"HELLO.BAS": (b'10 PRINT "HI"\r\n20 END\r\n\x1a').ljust(256, b"\0")}),
        (["get", "d.d88", "1", "GAME.BIN", "--binary", "-o", "g.bin"], 0, "",
         {"g.bin": bytes(range(256)) * 12}),
        (["get", "d.d88", "1", "*.DAT", "-C", "sub"], 2,
         "vfimg-disk: HIDE.DAT is read-protected; nothing was written\n",
         {"sub/KEEP.DAT": (b"keep" * 100).ljust(512, b"\0")}),
        (["get", "d.d88", "1", "NONE.BAS"], 2, "vfimg-disk: no file matches NONE.BAS in image 1\n", {}),
        (["get", "d.d88", "1", "HELLO.BAS", "--binary"], 2,
         "vfimg-disk: HELLO.BAS is not a binary file; nothing was written\n", {}),
        (["get", "d.d88", "1", "*.*", "-o", "one"], 2,
         "vfimg-disk: -o takes one file, and the names match 4\n", {}),
    ]
    for args, want_status, want_err, files in cases:
        shutil.rmtree(os.path.join(d, "sub"), ignore_errors=True)
        os.mkdir(os.path.join(d, "sub"))
        for f in ["HELLO.BAS", "g.bin"]:
            if os.path.exists(os.path.join(d, f)):
                os.remove(os.path.join(d, f))
        status, out, err = run(args, d)
        got = {f: read(os.path.join(d, f)) for f in files if os.path.exists(os.path.join(d, f))}
        check("get " + " ".join(args[3:]), (status, err, got) == (want_status, want_err, files),
              (status, err, got.keys()))
        check("get leaves the DiskFile", read(os.path.join(d, "d.d88")) == disk)
    status, out, err = run(["get", "d.d88", "1", "HELLO.BAS", "--text", "-o", "-"], d)
    check("get to standard output", out == b'10 PRINT "HI"\n20 END\n' and status == 0, out)
    write(os.path.join(d, "HELLO.BAS"), b"mine")
    status, out, err = run(["get", "d.d88", "1", "HELLO.BAS"], d)
    check("get keeps a host file", (status, err, read(os.path.join(d, "HELLO.BAS"))) ==
          (2, "vfimg-disk: HELLO.BAS exists (use --force to replace it)\n", b"mine"), err)
    status, out, err = run(["get", "d.d88", "1", "HELLO.BAS", "--force"], d)
    check("get --force replaces it", status == 0 and
          read(os.path.join(d, "HELLO.BAS")) == vfimg_load(d, "d.d88", "LOAD", "HELLO.BAS"))
    run(["get", "d.d88", "1", "GAME.BIN", "--binary", "-o", "g.bin"], d)
    check("get --binary is BLOAD",
          read(os.path.join(d, "g.bin")) == vfimg_load(d, "d.d88", "BLOAD", "GAME.BIN"))


def test_put(d):
    fresh_disk(d)
    write(os.path.join(d, "longfilename.data"), b"x")
    write(os.path.join(d, "NEW.TXT"), b"new")
    write(os.path.join(d, "bad.txt"), "ok\nstill ok\ncaf\u00e9\n".encode())
    before = read(os.path.join(d, "d.d88"))
    refusals = [
        (["put", "d.d88", "1", "longfilename.data"], UTF8,
         "vfimg-disk: longfilename.data: 'longfilename.data' does not fit a stored name "
         "(1 to 6 characters, a dot, up to 3); give one with --name\n"),
        (["put", "d.d88", "1", "NEW.TXT", "--name", "A*.TXT"], UTF8,
         "vfimg-disk: 'A*.TXT' is no stored name (1 to 6 characters, a dot, up to 3)\n"),
        (["put", "d.d88", "1", "NEW.TXT", "--name", "HELLO.BAS"], UTF8,
         "vfimg-disk: HELLO.BAS exists in image 1 (use --force to replace it)\n"),
        (["put", "d.d88", "1", "NEW.TXT", "--name", "KEEP.DAT", "--force"], UTF8,
         "vfimg-disk: KEEP.DAT is write-protected in image 1; it stays\n"),
        (["put", "d.d88", "1", "bad.txt", "--text", "--name", "BAD.TXT"], UTF8,
         "vfimg-disk: bad.txt line 3: U+00E9 has no form in the machine's character set; "
         "it was not stored\n"),
        (["put", "d.d88", "1", "NEW.TXT", "--attr", "Q"], UTF8,
         "vfimg-disk: 'Q' is not attribute letters (A, D, R, E, P, B)\n"),
        (["put", "d.d88", "1", "NEW.TXT", "--binary", "G000"], UTF8,
         "vfimg-disk: 'G000' is not a start address (1 to 4 hex digits)\n"),
        (["put", "d.d88", "1", "NONE.TXT"], UTF8,
         "vfimg-disk: cannot open NONE.TXT: No such file or directory\n"),
    ]
    for args, env, want_err in refusals:
        status, out, err = run(args, d, env)
        check("put refuses " + " ".join(args[3:]), (status, err) == (2, want_err), err)
        check("put refusal leaves the DiskFile", read(os.path.join(d, "d.d88")) == before, args)
    status, out, err = run(["put", "d.d88", "1", "longfilename.data", "--name", "LONG.DAT",
                            "--attr", "R"], d)
    check("put --name", status == 0 and err == "", err)
    check("put then LOAD", vfimg_load(d, "d.d88", "LOAD", "LONG.DAT") == b"x".ljust(256, b"\0"))
    status, out, err = run(["put", "d.d88", "1", "NEW.TXT", "--name", "HELLO.BAS", "--force"], d)
    check("put --force replaces", status == 0 and
          vfimg_load(d, "d.d88", "LOAD", "HELLO.BAS") == b"new".ljust(256, b"\0"), err)
    status, out, err = run(["ls", "d.d88", "--json"], d)
    long_entry = [f for f in json.loads(out)["files"] if f["name"] == "LONG.DAT"][0]
    check("put --attr", long_entry["attributes"] == "AR------", long_entry)


def test_text_round_trips(d):
    text = ("10 PRINT \"\uff79\uff9e\uff70\uff91\"\n\t\uf781\uf7ff tab\n\nlast").encode()
    for env, name in [(UTF8, "UTF.TXT"), (C, "C.TXT")]:
        fresh_disk(d)
        write(os.path.join(d, "in.txt"), text)
        status, out, err = run(["put", "d.d88", "1", "in.txt", "--text", "--name", name], d, env)
        check("put --text " + name, status == 0, err)
        status, out, err = run(["get", "d.d88", "1", name, "--text", "-o", "-"], d, env)
        check("put --text then get --text " + name, out == text, out)
    fresh_disk(d)
    write(os.path.join(d, "in.txt"), "\uff71\n".encode())
    run(["put", "d.d88", "1", "in.txt", "--text", "--name", "K.TXT"], d, UTF8)
    check("katakana stored as its byte",
          vfimg_load(d, "d.d88", "LOAD", "K.TXT")[:4] == b"\xb1\r\n\x1a")
    status, out, err = run(["get", "d.d88", "1", "K.TXT", "--text", "-o", "-"], d, C)
    check("C locale: bytes unchanged", out == b"\xb1\n", out)


def test_rm_mv_attr(d):
    cases = [
        # args, status, stderr, names left (None: unchanged)
        (["rm", "d.d88", "1", "HELLO.BAS"], 0, "", ["GAME.BIN", "KEEP.DAT", "HIDE.DAT"]),
        (["rm", "d.d88", "1", "*.DAT"], 2, "vfimg-disk: KEEP.DAT is write-protected; it stays\n",
         ["HELLO.BAS", "GAME.BIN", "KEEP.DAT"]),
        (["rm", "d.d88", "1", "NONE"], 2, "vfimg-disk: no file matches NONE in image 1\n", None),
        (["mv", "d.d88", "1", "HELLO.BAS", "HI.BAS"], 0, "",
         ["HI.BAS", "GAME.BIN", "KEEP.DAT", "HIDE.DAT"]),
        (["mv", "d.d88", "1", "HELLO.BAS", "GAME.BIN"], 2, "vfimg-disk: GAME.BIN exists in image 1\n",
         None),
        (["mv", "d.d88", "1", "NONE.BAS", "X.BAS"], 2,
         "vfimg-disk: no file matches NONE.BAS in image 1\n", None),
        (["mv", "d.d88", "1", "HELLO.BAS", "TOOLONG.BAS"], 2,
         "vfimg-disk: 'TOOLONG.BAS' is no stored name (1 to 6 characters, a dot, up to 3)\n", None),
        (["attr", "d.d88", "1", "+X", "HELLO.BAS"], 2,
         "vfimg-disk: '+X' is no mode (+ or - and letters A D R E P B, or two hex digits)\n", None),
        (["attr", "d.d88", "1", "NONE", "HELLO.BAS"], 2,
         "vfimg-disk: 'NONE' is no mode (+ or - and letters A D R E P B, or two hex digits)\n", None),
    ]
    for args, want_status, want_err, left in cases:
        before = fresh_disk(d)
        status, out, err = run(args, d)
        check(" ".join(args[:1] + args[3:]), (status, err) == (want_status, want_err), (status, err))
        names = [f["name"] for f in json.loads(run(["ls", "d.d88", "--json"], d)[1])["files"]]
        if left is None:
            check(" ".join(args) + " changes nothing", read(os.path.join(d, "d.d88")) == before)
        else:
            check(" ".join(args) + " leaves", names == left, names)
    fresh_disk(d)
    status, out, err = run(["attr", "d.d88", "1", "-P+R", "KEEP.DAT"], d)
    check("attr prints the new attribute", (status, out) == (0, b"KEEP   DAT  AR------\n"), out)
    status, out, err = run(["attr", "d.d88", "1", "81", "HELLO.BAS"], d)
    check("attr with hex digits", out == b"HELLO *BAS  D------B\n", out)
    status, out, err = run(["rm", "d.d88", "1", "KEEP.DAT"], d)
    check("rm after -P", status == 0, err)
    run(["protect", "d.d88", "1", "on"], d)
    before = read(os.path.join(d, "d.d88"))
    status, out, err = run(["rm", "d.d88", "1", "HELLO.BAS"], d)
    check("rm on a protected image", (status, err) == (
        2, "vfimg-disk: image 1 of d.d88 is write-protected (vfimg-disk protect d.d88 1 off)\n")
          and read(os.path.join(d, "d.d88")) == before, err)


def test_map(d):
    fresh_disk(d)
    status, out, err = run(["map", "d.d88", "1", "--json"], d)
    doc = json.loads(out)
    cells = doc["clusters"]
    check("map json clusters", len(cells) == 160 and
          [c["cluster"] for c in cells] == list(range(160)), len(cells))
    by_use = {}
    for c in cells:
        by_use.setdefault(c["use"], []).append(c["cluster"])
    check("map json uses", (by_use["file"], sorted(by_use)) ==
          ([1, 2, 3, 4, 5], ["file", "free", "reserved"]), by_use.keys())
    check("map json owners", [c["slot"] for c in cells[1:6]] == [0, 1, 1, 2, 3], cells[1:6])
    check("map json place", (cells[2]["cylinder"], cells[2]["head"], cells[2]["record"]) == (0, 1, 1),
          cells[2])
    check("map json files", [(f["slot"], f["name"], f["letter"]) for f in doc["files"]] ==
          [(0, "HELLO.BAS", "A"), (1, "GAME.BIN", "B"), (2, "KEEP.DAT", "C"), (3, "HIDE.DAT", "D")],
          doc["files"])
    check("map json faults", doc["faults"] == [] and status == 0, doc["faults"])
    status, out, err = run(["map", "d.d88", "1"], d)
    lines = out.decode().splitlines()
    check("map text grid", lines[1:3] == ["      H0 H1", "C 0   #A BB"] and
          lines[-1].startswith("legend: A HELLO.BAS B GAME.BIN C KEEP.DAT D HIDE.DAT . free"),
          lines[:3] + lines[-1:])
    check("map text has no colour off a terminal", b"\x1b" not in out)
    for media, clusters in [("2D", 160), ("2DD", 160), ("2HD", 154)]:
        run(["new", "m.d88", media, "--force"], d)
        status, out, err = run(["map", "m.d88", "1", "--svg", "m.svg"], d)
        tree = ET.parse(os.path.join(d, "m.svg"))
        rects = [r for r in tree.iter("{http://www.w3.org/2000/svg}rect") if r.get("class") == "cluster"]
        check("svg one cell per cluster " + media,
              sorted(int(r.get("data-cluster")) for r in rects) == list(range(clusters)), len(rects))


def poke_fat(path, cluster, value):
    """Sets a 2D image's FAT value in all three copies (head 1, cylinder 18, records 14-16)."""
    disk = bytearray(read(path))
    track = int.from_bytes(disk[0x20 + 4 * 37:0x24 + 4 * 37], "little")
    for _ in range(16):
        record, size = disk[track + 2], int.from_bytes(disk[track + 14:track + 16], "little")
        if record in (14, 15, 16):
            disk[track + 16 + cluster] = value
        track += 16 + size
    write(path, bytes(disk))


def test_list_and_check_json(d):
    fresh_disk(d)
    fresh_disk(d, "e.d88")
    write(os.path.join(d, "cut.d88"), read(os.path.join(d, "e.d88"))[:400])
    status, out, err = run(["list", "d.d88", "cut.d88", "missing.d88", "--json"], d)
    doc = json.loads(out)
    first, cut, missing = doc["diskfiles"]
    image = first["images"][0]
    check("list json", (first["path"], first["failed"], image["number"], image["offset"],
                        image["disk_name"], image["disk_name_hex"], image["media"],
                        image["media_type"], image["write_protected"], image["size"],
                        image["mounts"], image["files"], image["free_clusters"], image["problems"]) ==
          ("d.d88", False, 1, 0, "WORK", "574f524b", "2D", 0, False, 348848, True, 4, 152, []),
          image)
    check("list json of a cut header", cut["images"][0]["header_whole"] is False and
          "disk_name" not in cut["images"][0] and cut["images"][0]["problems"][0]["text"] ==
          "header cut short: 400 of 688 bytes before the end of the file", cut)
    check("list json of a missing file", (missing["failed"], missing["images"], status) ==
          (True, [], 2), missing)
    poke_fat(os.path.join(d, "d.d88"), 1, 100)    # HELLO.BAS runs into free cluster 100
    poke_fat(os.path.join(d, "d.d88"), 120, 0xC1)  # a cluster no file reaches
    poke_fat(os.path.join(d, "d.d88"), 3, 4)      # GAME.BIN runs on into KEEP.DAT's cluster
    status, out, err = run(["check", "d.d88", "e.d88", "--json"], d)
    doc = json.loads(out)
    damaged, sound = doc["diskfiles"]
    texts = [p["text"] for p in damaged["problems"]]
    check("check json", (status, damaged["images"], sound["problems"], len(texts)) == (1, 1, [], 3),
          (status, damaged))
    check("check json offsets", all(p["image"] == 1 and p["offset"] > 0 for p in damaged["problems"]),
          damaged["problems"])
    text_out = run(["check", "d.d88"], d)[1].decode().splitlines()
    check("check json texts are the lines' texts",
          [line.split(": ", 1)[1] for line in text_out[:-1]] == texts, (text_out, texts))
    status, out, err = run(["map", "d.d88", "1", "--json"], d)
    doc = json.loads(out)
    check("map faults are check's", (status, doc["faults"]) == (1, texts), doc["faults"])
    uses = {c["cluster"]: c["use"] for c in doc["clusters"]}
    # HELLO.BAS's chain ends at 100, whose mark is free; GAME.BIN walks first
    # and takes 4, so KEEP.DAT's start runs into it.
    check("map marks the faults", (uses[1], uses[100], uses[4], uses[120]) ==
          ("file", "bad mark", "cross-linked", "lost"), (uses[1], uses[100], uses[4], uses[120]))


def test_read_only(d):
    fresh_disk(d)
    os.chmod(d, 0o755)
    os.chmod(os.path.join(d, "d.d88"), 0o444)
    for args in [["ls", "d.d88"], ["get", "d.d88", "1", "HELLO.BAS", "-o", "-"], ["map", "d.d88", "1"],
                 ["list", "d.d88"], ["check", "d.d88"]]:
        status, out, err = run(args, d, user=65534)
        check("read-only " + args[0], status == 0 and err == "", err)
    status, out, err = run(["rm", "d.d88", "1", "HELLO.BAS"], d, user=65534)
    check("read-only rm", status == 2 and err.startswith("vfimg-disk: cannot open d.d88: "), err)


def test_katakana_names(d):
    run(["new", "k.d88", "2D", KATAKANA], d, UTF8)
    write(os.path.join(d, "x"), b"x")
    run(["put", "k.d88", "1", "x", "--name", "\uff71.BAS"], d, UTF8)
    status, out, err = run(["ls", "k.d88"], d, UTF8)
    check("ls in UTF-8", out.decode().splitlines()[0] == f'image 1 of k.d88: "{KATAKANA}" 2D, writable'
          and out.decode().splitlines()[2].startswith("\uff71      BAS"), out)
    status, out, err = run(["ls", "k.d88"], d, C)
    check("ls in C", out.splitlines()[0] == b'image 1 of k.d88: "\xb9\xde\xb0\xd1" 2D, writable', out)
    status, out, err = run(["ls", "k.d88", "--json"], d, C)
    f = json.loads(out)["files"][0]
    check("json names are UTF-8 in any locale", (json.loads(out)["disk_name"], f["name"], f["name_hex"]) ==
          (KATAKANA, "\uff71.BAS", "b12020202020424153"), f)


def main():
    for test in [test_ls, test_get, test_put, test_text_round_trips, test_rm_mv_attr, test_map,
                 test_list_and_check_json, test_read_only, test_katakana_names]:
        d = tempfile.mkdtemp()
        try:
            test(d)
        except Exception as e:  # a crash in one table is a failure, the others still run
            failed.append(f"{test.__name__}: {e!r}")
        finally:
            shutil.rmtree(d, ignore_errors=True)
    for f in failed:
        print("FAILED", f)
    print(f"{passed} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
