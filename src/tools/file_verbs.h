// vfimg-disk's file verbs: the files of one image of a DiskFile as people
// use them. ls lists them with their sizes in bytes, get copies them out (to
// a folder, a file or standard output; whole sectors, a binary file's payload
// or text), put stores host files, rm, mv and attr delete, rename and change
// attributes with the refusals of KILL, NAME and CHMOD, and map shows what
// holds each cluster. Every verb works through the core (core/vfimg_core.h);
// ls, get and map open the DiskFile read-only under a shared lock.
//
// Each takes the words after the verb, prints its results through `out` and
// each failure as one line "vfimg-disk: REASON" on its err stream, and
// returns kDiskToolOk, kDiskToolProblems (map found faults) or
// kDiskToolFailed. A word that starts with '-' and is not one of the verb's
// options is a usage error.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "host/output.h"

namespace vfimg {

// ls FILE [N] [--json]: image N (1 by default).
int verb_ls(Host& host, Output& out, const std::vector<std::string>& words);
// get FILE N NAME... [-C DIR | -o OUT | -o -] [--binary] [--text] [--force]
// get and map --svg never write over the DiskFile, under any of its names.
int verb_get(Host& host, Output& out, const std::vector<std::string>& words);
// put FILE N HOSTFILE... [--name NAME] [--attr LETTERS] [--binary ADDR] [--text] [--force]
int verb_put(Host& host, Output& out, const std::vector<std::string>& words);
// rm FILE N NAME...
int verb_rm(Host& host, Output& out, const std::vector<std::string>& words);
// mv FILE N NAME NEWNAME
int verb_mv(Host& host, Output& out, const std::vector<std::string>& words);
// attr FILE N MODE NAME...: MODE is +LETTERS, -LETTERS (mixed freely) or
// two hex digits.
int verb_attr(Host& host, Output& out, const std::vector<std::string>& words);
// map FILE N [--svg OUT] [--json]
int verb_map(Host& host, Output& out, const std::vector<std::string>& words);

}  // namespace vfimg
