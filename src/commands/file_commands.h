// The file commands: FILES, LOAD and BLOAD, SAVE and BSAVE, NAME, KILL and
// CHMOD. They parse their arguments and write their messages through the
// mount's Output (ctx.mount.out); the file operations under them are fs/'s
// (store.h, extract.h, release.h, entry_edit.h).
//
// Every handler follows the convention of commands/context.h: argc counts the
// command word, argv[0] is that word in upper case, the result is 1 on success
// and 0 on failure (after the handler's own message, if it has one). FAT and
// directory changes are made in the mounted image's fat_table and
// directory_buffer under fat_dir_modified; data sectors go through
// write_sector. Host files are reached only through ctx.host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "commands/context.h"
#include "fs/fat.h"
#include "fs/release.h"

namespace vfimg {

// FILES [pattern ...]: the volume label, every matching entry (deleted ones as
// "?" with 0 clusters) five to a line, and the free cluster count. Default
// pattern "*.*". Changes nothing; always returns 1.
int files_command(Context& ctx, int argc, char** argv);

// LOAD and BLOAD pattern ...: copies each live matching entry into a host file
// in the current folder, named by host_file_name. LOAD copies whole sectors;
// BLOAD (argv[0] starting with 'B') requires the binary bit, strips the 4-byte
// header and cuts the output to the header's length. Read-protected files are
// refused. An entry whose host name is the DiskFile itself is skipped with
// " Is the diskfile itself"; a host name taken by anything but an ordinary
// file of one name (a link, a folder, a pipe, a hard-linked file) stops the
// command with "Datafile open error". A chain that comes back to a cluster it
// has passed stops the command with "Link looped at crustor %d". An end mark
// that claims more sectors than its cluster holds gives only that cluster's
// sectors: the file is written, a line on standard error names it and the
// mark, and the command goes on but fails at its end. An argument
// that matches no live entry is reported by report_not_found and the command
// goes on. Returns 0 without arguments, on an error that stops the command,
// when an argument found nothing or an entry was refused or cut short;
// changes nothing in the image.
int load_files(Context& ctx, int argc, char** argv);

// SAVE and BSAVE host-pattern[,mode] ...: stores each matching host file
// under its packed base name, replacing a live stored file of exactly that
// name unless it is write-protected. BSAVE (argv[0] starting with 'B') adds
// the 4-byte header with the mode's start address and sets the binary bit.
// All checks (free slot, host file, free space, BSAVE size) run before the
// stored file is touched; a file that fails while its data are stored is
// undone, and the file it replaced is put back when none of its sectors was
// overwritten. An empty host file gets start cluster 0xFF and no cluster.
// A host file whose packed name equals that of one stored earlier in the same
// command is not stored. Returns 0 without arguments, on an error that stops
// the command, and at the end when a pattern found no host file, a BSAVE file
// was too large or a file was refused for its packed name.
int save_files(Context& ctx, int argc, char** argv);

// NAME source-pattern new-name: renames the first live entry matching the
// source pattern. Returns 0 (after "File not found\n" when nothing matches,
// "File already exists\n" when another live entry bears the new name) unless
// exactly two arguments are given and an entry was renamed.
int name_command(Context& ctx, int argc, char** argv);

// KILL pattern ...: deletes every live matching entry through release_chain,
// one "Killing" line each. Returns 0 without arguments and, after going on
// with the others, when an argument matched no live entry.
int kill_command(Context& ctx, int argc, char** argv);

// CHMOD mode file ...: shows ('*' mode) or changes (letters with + and -, or
// two hex digits) the attribute of every matching entry, deleted ones
// included, and of the volume (byte 0 of the ID sector) for an argument
// starting with ':' or a first file argument starting with '*'. Returns 0 for
// fewer than two arguments, a refused mode letter, or a failed ID sector read
// or write, and at the end when a file argument matched no entry (one that
// also named the volume did its work).
int chmod_command(Context& ctx, int argc, char** argv);

// Writes "File not found: ARGUMENT" as a line to `out`, for an argument that found
// nothing to work on, and returns 0: the command goes on with its other
// arguments and fails at the end.
int report_not_found(Output& out, const char* argument);

}  // namespace vfimg
