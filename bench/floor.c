/* The floor of the benchmark: a small program that does only the I/O that
 * FILES, LOAD "*.*", SAVE "*" (new files and replacing ones) and KILL "*.*"
 * need on the first image of a DiskFile, so that vfimg's whole-process time
 * can be set beside it. Built static by bench/bench.py.
 *
 * It takes the DiskFile's lock, reads the header and the FAT and directory
 * track once, reads each data track it needs once (one track held at a time,
 * as vfimg's cache holds one), and writes each changed data track once. A run
 * that writes first reads the FAT and directory track back to see whether
 * another program changed it, then writes the changes in vfimg's order and
 * with vfimg's syncs: the new chains and entries but for their first bytes,
 * a sync, the first bytes, a sync, then the freed clusters. Host files are
 * written under a temporary name and renamed into place, each in one write;
 * the listing and the progress lines go out in one write at the end.
 *
 * It trusts its input: no damaged image, no full directory, no check a
 * careful tool makes beyond what the I/O needs.
 *
 * Usage: floor DISKFILE FILES | LOAD | SAVE | KILL */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define HEADER 688
#define TRACK_MAX 7072
#define SECTOR 256
#define ENTRY 16
#define FILE_MAX (256 * SECTOR * 26)

struct geometry {
  int spt, spc, last, sys_head, sys_cyl, fat_rec, dir_sectors, heads;
};

static const struct geometry k2d = {16, 8, 159, 1, 18, 14, 12, 2};
static const struct geometry k2dd = {16, 16, 159, 0, 40, 14, 12, 2};
static const struct geometry k2hd = {26, 26, 153, 0, 35, 24, 22, 2};

static int disk;
static unsigned char header[HEADER];
static const struct geometry *g;
static unsigned char sys_track[TRACK_MAX], sys_kept[TRACK_MAX];
static int sys_len;
static unsigned char fat[SECTOR], fat_before[SECTOR];
static unsigned char dir[26 * SECTOR], dir_before[26 * SECTOR];
static int dir_len;
static unsigned char track[TRACK_MAX];
static int track_index = -1, track_len, track_dirty, checked;
static char out[64 * 1024];
static int out_len;
static unsigned char data[FILE_MAX];

static unsigned u32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (unsigned)p[3] << 24; }

static void say(const char *text) {
  size_t n = strlen(text);
  if (out_len + n < sizeof out) {
    memcpy(out + out_len, text, n);
    out_len += (int)n;
  }
}

static void die(const char *why) {
  fprintf(stderr, "floor: %s\n", why);
  exit(1);
}

static unsigned track_start(int index) { return u32(header + 0x20 + 4 * index); }

static int track_length(int index) {
  unsigned start = track_start(index), next = track_start(index + 1), size = u32(header + 0x1C);
  unsigned len = ((next ? next : size) - start) & 0xFFFF;
  return len > TRACK_MAX ? TRACK_MAX : (int)len;
}

/* Offset of record r's data in a raw track. */
static int record_offset(const unsigned char *t, int len, int r) {
  int pos = 0;
  for (int i = 0; i < t[4] && pos + 16 <= len; ++i) {
    int size = t[pos + 14] | t[pos + 15] << 8;
    if (t[pos + 2] == r) return pos + 16;
    pos += 16 + size;
  }
  die("missing sector");
  return 0;
}

static int sys_index(void) { return g->sys_cyl * g->heads + g->sys_head; }

static void read_track(int index, unsigned char *into, int *len) {
  *len = track_length(index);
  if (pread(disk, into, *len, track_start(index)) != *len) die("read");
}

/* The other-writer check before a run's first write. */
static void check_before_write(void) {
  if (checked) return;
  checked = 1;
  struct stat st;
  unsigned char again[TRACK_MAX];
  int len;
  if (fstat(disk, &st) != 0) die("fstat");
  read_track(sys_index(), again, &len);
  if (memcmp(again, sys_kept, len) != 0) die("changed elsewhere");
}

static void flush_data_track(void) {
  if (track_index < 0 || !track_dirty) return;
  check_before_write();
  if (pwrite(disk, track, track_len, track_start(track_index)) != track_len) die("write");
  track_dirty = 0;
}

static void use_track(int index) {
  if (index == track_index) return;
  flush_data_track();
  read_track(index, track, &track_len);
  track_index = index;
}

static int cluster_track(int c, int *record) {
  int per_side = g->spt / g->spc, per_cyl = per_side * g->heads, rest = c % per_cyl;
  *record = 1 + (rest % per_side) * g->spc;
  return (c / per_cyl) * g->heads + rest / per_side;
}

static void mount(const char *path) {
  disk = open(path, O_RDWR | O_CLOEXEC);
  if (disk < 0 || flock(disk, LOCK_EX) != 0) die("open");
  if (pread(disk, header, HEADER, 0) != HEADER) die("header");
  g = header[0x1B] == 0x00 ? &k2d : header[0x1B] == 0x10 ? &k2dd : &k2hd;
  read_track(sys_index(), sys_track, &sys_len);
  memcpy(sys_kept, sys_track, sys_len);
  memcpy(fat, sys_track + record_offset(sys_track, sys_len, g->fat_rec), SECTOR);
  dir_len = g->dir_sectors * SECTOR;
  for (int r = 0; r < g->dir_sectors; ++r) {
    memcpy(dir + r * SECTOR, sys_track + record_offset(sys_track, sys_len, r + 1), SECTOR);
  }
  memcpy(fat_before, fat, SECTOR);
  memcpy(dir_before, dir, dir_len);
}

static void name_of(const unsigned char *e, char *name) {
  int n = 0;
  for (int i = 0; i < 6 && e[i] != ' '; ++i) name[n++] = (char)e[i];
  if (e[6] != ' ') name[n++] = '.';
  for (int i = 6; i < 9 && e[i] != ' '; ++i) name[n++] = (char)e[i];
  name[n] = 0;
}

static int live(const unsigned char *e) { return e[0] != 0x00 && e[0] != 0xFF; }

static void files(void) {
  char line[64];
  int shown = 0, free_count = 0;
  say("volumelavel:\n");
  for (int p = 0; p < dir_len && dir[p] != 0xFF; p += ENTRY) {
    if (!live(dir + p)) continue;
    int clusters = 0;
    for (int c = dir[p + 10], steps = 0; c < 0xC0 && steps < 256; c = fat[c], ++steps) ++clusters;
    snprintf(line, sizeof line, "%.6s %c%.3s %-4d%s", (const char *)dir + p,
             dir[p + 9] & 0x01 ? '*' : ' ', (const char *)dir + p + 6, clusters,
             ++shown % 5 == 0 ? "\n" : " ");
    say(line);
  }
  for (int c = 0; c <= g->last; ++c) free_count += fat[c] == 0xFF;
  snprintf(line, sizeof line, "\nLeft crustor is %d\n", free_count);
  say(line);
}

static void load(void) {
  char name[16], temp[32];
  for (int p = 0; p < dir_len && dir[p] != 0xFF; p += ENTRY) {
    if (!live(dir + p)) continue;
    name_of(dir + p, name);
    snprintf(temp, sizeof temp, ".floor-%s.tmp", name);
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) die("create");
    size_t n = 0;
    for (int c = dir[p + 10], steps = 0; c < 0xC0 && steps < 256; c = fat[c], ++steps) {
      int record, sectors = fat[c] >= 0xC0 ? fat[c] - 0xC0 : g->spc;
      use_track(cluster_track(c, &record));
      for (int s = 0; s < sectors; ++s) {
        memcpy(data + n, track + record_offset(track, track_len, record + s), SECTOR);
        n += SECTOR;
      }
    }
    if ((n && write(fd, data, n) != (ssize_t)n) || close(fd) != 0 || rename(temp, name) != 0) {
      die("write host file");
    }
    say("Loading\n");
  }
}

static int lowest_free(void) {
  for (int c = 0; c <= g->last; ++c) {
    if (fat[c] == 0xFF && fat_before[c] == 0xFF) return c;
  }
  for (int c = 0; c <= g->last; ++c) {
    if (fat[c] == 0xFF) return c;
  }
  die("disk full");
  return 0;
}

static void store_data(size_t n, unsigned char *entry) {
  size_t cluster_bytes = (size_t)g->spc * SECTOR, done = 0;
  int previous = -1;
  if (n == 0) {
    entry[10] = 0xFF;
    return;
  }
  while (done < n) {
    int c = lowest_free(), record;
    fat[c] = 0xFE;
    if (previous < 0) {
      entry[10] = (unsigned char)c;
    } else {
      fat[previous] = (unsigned char)c;
    }
    size_t part = n - done < cluster_bytes ? n - done : cluster_bytes;
    int sectors = (int)((part + SECTOR - 1) / SECTOR);
    use_track(cluster_track(c, &record));
    for (int s = 0; s < sectors; ++s) {
      unsigned char *sector = track + record_offset(track, track_len, record + s);
      size_t take = part - s * SECTOR < SECTOR ? part - s * SECTOR : SECTOR;
      memset(sector, 0, SECTOR);
      memcpy(sector, data + done + s * SECTOR, take);
    }
    track_dirty = 1;
    fat[c] = (unsigned char)(0xC0 + sectors);
    done += part;
    previous = c;
  }
}

static void free_chain(int start) {
  for (int c = start, steps = 0; c < 0xC0 && c <= g->last && steps < 256; ++steps) {
    int next = fat[c];
    fat[c] = 0xFF;
    c = next;
  }
}

static void pack(const char *name, unsigned char *packed) {
  memset(packed, ' ', 9);
  const char *dot = strchr(name, '.');
  size_t base = dot ? (size_t)(dot - name) : strlen(name);
  memcpy(packed, name, base < 6 ? base : 6);
  if (dot) {
    size_t ext = strlen(dot + 1);
    memcpy(packed + 6, dot + 1, ext < 3 ? ext : 3);
  }
}

static void save(void) {
  DIR *d = opendir(".");
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_type != DT_REG) continue;
    int fd = open(e->d_name, O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : read(fd, data, sizeof data);
    if (n < 0 || close(fd) != 0) die("read host file");
    unsigned char packed[9];
    pack(e->d_name, packed);
    int slot = -1;
    for (int p = 0; p < dir_len; p += ENTRY) {
      if (live(dir + p) && memcmp(dir + p, packed, 9) == 0) {
        free_chain(dir[p + 10]);
        slot = p;
        break;
      }
      if (slot < 0 && !live(dir + p)) slot = p;
      if (dir[p] == 0xFF) break;
    }
    unsigned char *entry = dir + slot;
    memcpy(entry, packed, 9);
    entry[9] = 0;
    memset(entry + 11, 0, 5);
    store_data((size_t)n, entry);
    say("Saving\n");
  }
  closedir(d);
}

static void kill_all(void) {
  for (int p = 0; p < dir_len && dir[p] != 0xFF; p += ENTRY) {
    if (!live(dir + p)) continue;
    dir[p] = 0x00;
    free_chain(dir[p + 10]);
    say("Killing\n");
  }
}

/* The FAT and directory track as `f` and `d` make it. */
static void build_system_track(unsigned char *t, const unsigned char *f, const unsigned char *d) {
  memcpy(t, sys_kept, sys_len);
  for (int k = 0; k < 3; ++k) memcpy(t + record_offset(t, sys_len, g->fat_rec + k), f, SECTOR);
  for (int r = 0; r < g->dir_sectors; ++r) {
    memcpy(t + record_offset(t, sys_len, r + 1), d + r * SECTOR, SECTOR);
  }
}

/* Writes the bytes in which `t` differs from what the track holds now;
 * returns whether there were any. */
static int write_step(const unsigned char *t) {
  int from = 0, to = sys_len;
  while (from < to && t[from] == sys_kept[from]) ++from;
  while (to > from && t[to - 1] == sys_kept[to - 1]) --to;
  if (from == to) return 0;
  check_before_write();
  if (pwrite(disk, t + from, to - from, track_start(sys_index()) + from) != to - from) die("write");
  memcpy(sys_kept + from, t + from, to - from);
  return 1;
}

static void write_back(void) {
  static unsigned char f1[SECTOR], d1[26 * SECTOR], t[TRACK_MAX];
  int data_written = track_dirty;
  flush_data_track();
  /* New chains and entries but for their first bytes; frees wait. */
  for (int c = 0; c < SECTOR; ++c) f1[c] = fat[c] == 0xFF ? fat_before[c] : fat[c];
  memcpy(d1, dir, dir_len);
  for (int p = 0; p < dir_len; p += ENTRY) d1[p] = dir_before[p];
  build_system_track(t, f1, d1);
  if (write_step(t) || data_written) fsync(disk);
  build_system_track(t, f1, dir);
  if (write_step(t)) fsync(disk);
  build_system_track(t, fat, dir);
  write_step(t);
}

int main(int argc, char **argv) {
  if (argc != 3) die("usage: floor DISKFILE FILES|LOAD|SAVE|KILL");
  say("VQ3ZK's N88-DiskBASIC Diskfile Treat Utility\n\n");
  mount(argv[1]);
  const char *command = argv[2];
  if (strcmp(command, "FILES") == 0) {
    files();
  } else if (strcmp(command, "LOAD") == 0) {
    load();
  } else if (strcmp(command, "SAVE") == 0) {
    save();
    write_back();
  } else if (strcmp(command, "KILL") == 0) {
    kill_all();
    write_back();
  } else {
    die("unknown command");
  }
  close(disk);
  if (write(1, out, out_len) != out_len) return 1;
  return 0;
}
