// Fuzz target: splitting of a raw command line with host wildcard expansion.
//
// Input layout: the raw line up to the first 0x00 byte; the rest is the host
// folder every directory prefix lists, one name per '\n' (a name whose first
// byte is odd is a folder), cut to the lengths hosts allow: 32767 bytes of
// line, 255 bytes of name. These must hold:
//  - an error comes with no words, and there are never more than 999 words;
//  - the folder is listed only for a line holding '*', '?' or '[';
//  - without any listing the words hold no more bytes than the line;
//  - with the listing, every word is a word of the split without it, or ends
//    in a listed name.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/command_line.h"

namespace {

using namespace vfimg;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::vector<HostDirEntry> parse_folder(std::string_view text) {
  std::vector<HostDirEntry> entries;
  size_t start = 0;
  while (start <= text.size() && entries.size() < 64) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string name(text.substr(start, std::min<size_t>(end - start, 255)));
    bool is_folder = !name.empty() && (static_cast<uint8_t>(name[0]) & 1);
    entries.push_back({name, is_folder, false, false});
    start = end + 1;
  }
  return entries;
}

void check_result(const SplitResult& r) {
  if (r.error) check(r.words.empty(), "words returned with an error");
  check(r.words.size() <= kMaxWords, "more words than the limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = std::min(input.find('\0'), input.size());
  std::string_view raw = input.substr(0, std::min<size_t>(nul, 32767));
  std::vector<HostDirEntry> folder =
      parse_folder(nul < input.size() ? input.substr(nul + 1) : std::string_view());

  bool listed = false;
  SplitResult plain = split_command_line(raw, [&](const std::string&) {
    listed = true;
    return std::optional<std::vector<HostDirEntry>>();
  });
  check_result(plain);
  if (listed) check(raw.find_first_of("*?[") != std::string_view::npos, "listed without wildcard");
  size_t bytes = 0;
  for (const std::string& w : plain.words) bytes += w.size();
  check(bytes <= raw.size(), "words longer than the line");

  SplitResult expanded = split_command_line(
      raw, [&](const std::string&) { return std::optional<std::vector<HostDirEntry>>(folder); });
  check_result(expanded);
  std::set<std::string> plain_words(plain.words.begin(), plain.words.end());
  for (const std::string& w : expanded.words) {
    if (plain_words.count(w) != 0) continue;
    bool ends_in_name = false;
    for (const HostDirEntry& e : folder) {
      ends_in_name =
          ends_in_name || (!e.name.empty() && w.size() >= e.name.size() &&
                           w.compare(w.size() - e.name.size(), e.name.size(), e.name) == 0);
    }
    check(ends_in_name, "an expanded word is no listed name");
  }
  return 0;
}
