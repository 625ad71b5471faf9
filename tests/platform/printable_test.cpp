// Text on its way to the terminal through stderr: controls and broken UTF-8
// escaped, names in UTF-8 kept.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/printable.h"

namespace {

TEST(Printable, ControlsAndBrokenUtf8AreEscapedTheRestKept) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"plain/path.cue: line 3", "plain/path.cue: line 3"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
      {"del\x7f", "del\\x7f"},
      {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x92\xbf", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x92\xbf"},
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},            // C1 CSI written in UTF-8
      {"\x9b" "31m", "\\x9b31m"},                     // C1 CSI as a lone byte
      {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},  // overlong forms
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},            // a surrogate
      {"cut \xe2\x82", "cut \\xe2\\x82"},             // a sequence cut short
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::printable(c.in), c.out) << c.out;
}

}  // namespace
