#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "commands/file_commands.h"
#include "diskfile/track_cache.h"
#include "fs/directory.h"
#include "fs/store.h"

namespace vfimg {
namespace {

// What the mode text after the comma says.
struct SaveMode {
  uint8_t attribute = 0x00;
  uint16_t start_address = 0;
};

char upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// The decimal number at `text`, kept to 16 bits as it is read.
uint16_t decimal16(const char* text) {
  uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = static_cast<uint16_t>(value * 10 + (*text - '0'));
  }
  return value;
}

// Reads attribute letters up to a start address ("&H" hex or decimal), which
// ends the text. False for any other character.
bool parse_save_mode(const char* text, SaveMode& mode) {
  for (const char* p = text; *p != '\0'; ++p) {
    switch (upper(*p)) {
      case 'B':
        mode.attribute |= kAttrBinary;
        break;
      case 'P':
        mode.attribute |= kAttrWriteProtect;
        break;
      case 'E':
        mode.attribute |= kAttrReadProtect;
        break;
      case 'R':
        mode.attribute |= kAttrReadOnly;
        break;
      case 'D':
        mode.attribute |= kAttrDBit;
        break;
      case 'A':
        mode.attribute &= static_cast<uint8_t>(~kAttrDBit);
        break;
      case '&':
        if (upper(p[1]) != 'H') return false;
        mode.start_address = parse_hex4(p + 2);
        return true;
      default:
        if (*p < '0' || *p > '9') return false;
        mode.start_address = decimal16(p);
        return true;
    }
  }
  return true;
}

// More than any image holds (a full 2HD disk holds 1,025,024 bytes): a host
// file this long is not read, since storing it fails on its length alone.
constexpr long long kLargestStorable = 2LL << 20;

const char* store_message(StoreResult r) {
  switch (r) {
    case StoreResult::kDiskFull:
      return "Disk full";
    case StoreResult::kOverrun:
      return "Disk overrun";
    case StoreResult::kInputError:
      return "Datafile input error";
    case StoreResult::kWriteError:
      return "Diskfile write error";
    case StoreResult::kTooLargeBinary:
      return "Too large binaly";
    case StoreResult::kWriteProtected:
      return " Write protected";
    case StoreResult::kDirectoryFull:
      return "Directryentry full";
    case StoreResult::kBadName:
      return " Bad file name";
    case StoreResult::kOk:
    case StoreResult::kExists:
      break;
  }
  return "";
}

// What the walk over the host files does after one file. kRefused and
// kRefusedNextArgument go on like kNextFile and kNextArgument, but the
// command fails at its end: the file was not stored.
enum class Next { kNextFile, kNextArgument, kStop, kRefused, kRefusedNextArgument };

// The host file stored under each packed name so far in this command, so a
// later host file of the same packed name does not silently replace it.
using StoredNames = std::map<PackedName, std::string>;

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Next save_one(Context& ctx, const std::string& path, bool binary, const SaveMode& mode,
              StoredNames& stored) {
  MountState& m = ctx.mount;
  std::string host_name = base_name(path);
  PackedName name = pack_host_name(host_name.c_str(), ctx.name_text);
  // The packed name holds no zero byte, so it fills its 9 columns.
  Output& out = *m.out;
  std::string stored_name(reinterpret_cast<const char*>(name.data()), kPackedNameSize);
  out.out("Saving \"" + host_name + "\" to \"" + stored_to_host(stored_name, ctx.name_text) +
          "\" ");
  if (auto earlier = stored.find(name); earlier != stored.end()) {
    out.out("Same name as \"" + earlier->second + "\" saved before; not saved\n");
    return Next::kRefused;
  }

  StoreSlot slot;
  if (StoreResult found = find_store_slot(m, name, true, slot); found != StoreResult::kOk) {
    out.outf("%s\n", store_message(found));
    bool refused = found == StoreResult::kWriteProtected || found == StoreResult::kBadName;
    return refused ? Next::kRefused : Next::kStop;
  }

  FileHandle handle = ctx.host.open(path, OpenMode::kRead);
  long long host_length = handle == kNoFile ? -1 : ctx.host.length(handle);
  if (host_length < 0) {
    out.out("Datafile(input) open error\n");
    report_host_failure(out, ctx.host, path);
    if (handle != kNoFile) ctx.host.close(handle);
    return Next::kStop;
  }
  // The whole file is read before anything is stored, so that a failing read
  // can no longer cost the stored file it was to replace.
  std::vector<uint8_t> data;
  if (host_length <= kLargestStorable) {
    data.resize(static_cast<size_t>(host_length));
    long got = read_fully(ctx.host, handle, data.data(), data.size());
    if (got != host_length) {
      std::string reason = ctx.host.last_error();
      ctx.host.close(handle);
      out.outf("%s\n", store_message(StoreResult::kInputError));
      if (got < 0) report_failure_reason(out, path, reason);
      return Next::kStop;
    }
  }
  ctx.host.close(handle);
  StoreRequest request{name, mode.attribute, binary, mode.start_address,
                       static_cast<uint64_t>(host_length)};
  BufferSource in(data);
  StoreResult result = store_file(m, slot, request, in);
  if (result != StoreResult::kOk) {
    out.outf("%s\n", store_message(result));
    return result == StoreResult::kTooLargeBinary ? Next::kRefusedNextArgument : Next::kStop;
  }
  stored[name] = host_name;
  out.out("\n");
  return Next::kNextFile;
}

}  // namespace

int save_files(Context& ctx, int argc, char** argv) {
  if (argc < 2) return 0;
  bool binary = argv[0][0] == 'B';
  int result = 1;
  StoredNames stored;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    size_t comma = argument.find(',');
    std::string pattern = argument.substr(0, comma);
    std::string mode_text = comma == std::string::npos ? "" : argument.substr(comma + 1);
    SaveMode mode;
    if (binary) mode.attribute = kAttrBinary;
    if (!parse_save_mode(mode_text.c_str(), mode)) {
      ctx.mount.out->out("Unknown mode\n");
      return 0;
    }
    std::vector<std::string> paths = ctx.host.find_files(pattern);
    if (paths.empty()) result = report_not_found(*ctx.mount.out, pattern.c_str());
    for (const std::string& path : paths) {
      Next next = save_one(ctx, path, binary, mode, stored);
      if (next == Next::kStop) return 0;
      if (next == Next::kRefused || next == Next::kRefusedNextArgument) result = 0;
      if (next == Next::kNextArgument || next == Next::kRefusedNextArgument) break;
    }
  }
  return result;
}

}  // namespace vfimg
