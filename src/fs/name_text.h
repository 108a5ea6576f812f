// How the bytes of stored names meet the text of the host. Stored names are
// single bytes; bytes 0xA1 to 0xDF are the half-width katakana of JIS X 0201.
// On a host whose names and terminal are UTF-8 those bytes are shown and
// written as the Unicode characters U+FF61 to U+FF9F, and such characters
// typed or found in host names become the single bytes again. Every other
// byte passes unchanged either way, so a katakana byte still takes one
// column of a listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/output.h"

namespace vfimg {

enum class NameText {
  kBytes,         // names are the stored bytes as they are
  kUtf8Katakana,  // bytes 0xA1-0xDF are U+FF61-U+FF9F in UTF-8
};

// The host text of stored name bytes. In kBytes the bytes themselves.
std::string stored_to_host(std::string_view stored, NameText form);

// The stored bytes of host text: in kUtf8Katakana each UTF-8 sequence of
// U+FF61 to U+FF9F becomes its byte 0xA1 to 0xDF; every other byte, invalid
// or partial sequences included, is kept. In kBytes the text itself.
std::string host_to_stored(std::string_view text, NameText form);

// Writes `n` stored bytes to the result stream of `out` in the host's text
// form.
void print_stored(Output& out, const uint8_t* stored, size_t n, NameText form);

}  // namespace vfimg
