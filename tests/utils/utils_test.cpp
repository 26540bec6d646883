/*
 * Checks random strings for length, alphabet and even spread, and the two digest functions against
 * fixed results.
 */
#include "utils/digest.h"
#include "utils/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tarvolo::utils {
namespace {

TEST(MakeRandomString, GivesExactlyNLetters) {
  for (std::size_t n : {0, 1, 13, 52, 400}) {
    std::string s = MakeRandomString(n);
    EXPECT_EQ(s.size(), n);
    // isalpha depends on the locale, so the limit of 128 keeps the check to ASCII letters.
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c) && c < 128; })) << s;
  }
  EXPECT_NE(MakeRandomString(400), MakeRandomString(400));
}

// A modulo mapping of 6-bit values would give the first 12 letters twice the share of the rest.
TEST(MakeRandomString, EveryLetterIsEquallyLikely) {
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::array<int, 128> count{};
  // Each letter is expected 4000 times and may range from 3400 to 4600. The modulo mapping would
  // give about 6500 for the first twelve letters and 3250 for the others, so both groups would
  // fail.
  constexpr int kLetters = 52 * 4000;
  std::string s = MakeRandomString(kLetters);
  for (unsigned char c : s) ++count[c];
  for (char c : kAlphabet) {
    EXPECT_GT(count[c], 4000 * 0.85) << c;
    EXPECT_LT(count[c], 4000 * 1.15) << c;
  }
}

TEST(Digests, KnownValues) {
  struct Case {
    // Sha256 is expected to return 45 hex characters, not the full 64. An empty expected value
    // means that digest is not checked for the row.
    std::string in, sha256_45, md5;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b9", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177", "900150983cd24fb0d6963f7d28e17f72"},
      {"\xc3\xbc", "607474ca475a9724d7360aba71a56d5df77e61350e3f7", ""},
      {std::string(1000, 'x'), "44f8354494a5ba03ba1792a8d3e9c534c47a9181980fd", ""},
      {"user@example.com", "", "b58996c504c5638798eb6b511e6f49af"},
  };
  for (const auto& c : cases) {
    if (!c.sha256_45.empty()) {
      // The cut keeps the message short for the input of 1000 characters.
      EXPECT_EQ(Sha256(c.in), c.sha256_45) << c.in.substr(0, 10);
    }
    if (!c.md5.empty()) {
      EXPECT_EQ(Md5(c.in), c.md5) << c.in;
    }
  }
}

}  // namespace
}  // namespace tarvolo::utils
