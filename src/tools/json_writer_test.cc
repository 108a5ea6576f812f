/*
 * Checks the writer by comparing one whole document with its exact text. The document nests an
 * array in an object and an empty object in that array, so commas, indentation and the final line
 * end are tested together.
 */
#include "tools/json_writer.h"

#include <gtest/gtest.h>

namespace vfimg {
namespace {

TEST(JsonWriter, WritesNestedValuesWithCommasAndEscapes) {
  JsonWriter w;
  w.begin_object();
  w.key("name");
  // The last three bytes form one UTF-8 character and must come out unescaped.
  w.value("a\"b\\c\n\x01\xEF\xBD\xB1");
  w.key("n");
  w.value(-3);
  w.key("big");
  w.value(4294967295ull);
  w.key("list");
  w.begin_array();
  w.value(true);
  w.null();
  const uint8_t raw[] = {0x0A, 0xFF};
  w.hex(raw, 2);
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("empty");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"name\": \"a\\\"b\\\\c\\u000a\\u0001\xEF\xBD\xB1\",\n"
            "  \"n\": -3,\n"
            "  \"big\": 4294967295,\n"
            "  \"list\": [\n"
            "    true,\n"
            "    null,\n"
            "    \"0aff\",\n"
            "    {}\n"
            "  ],\n"
            "  \"empty\": []\n"
            "}\n");
}

}  // namespace
}  // namespace vfimg
