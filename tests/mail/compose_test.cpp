/*
 * Checks how a mail is put together as text, without sending anything: header encoding, body
 * encoding, address checks, the server URL, the finished message and the templates. Most cases
 * feed in text that could break the format, such as line breaks, control bytes, overlong runs or
 * markup, and look at the exact output or at a rule each output line must keep. The template tests
 * render the project's real templates first and then small broken sets written to a temporary
 * folder.
 */
#include "mail/compose.h"
#include "mail/template.h"

#include "support/child_process.h"
#include "support/mail_sink.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarvolo::mail {
namespace {

// Splits at CR LF pairs only, so a lone CR or LF stays inside a piece, where the byte checks of
// the callers find it. The text after the last pair is added even when empty: "a\r\n" gives "a"
// and "".
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t p; (p = s.find("\r\n", start)) != std::string::npos; start = p + 2) out.push_back(s.substr(start, p - start));
  out.push_back(s.substr(start));
  return out;
}

TEST(Compose, HeaderValuesNeverCarryRawControlBytes) {
  EXPECT_EQ(EncodeHeaderValue("Reset your password on Tarvolo"), "Reset your password on Tarvolo");
  // Besides accents and line breaks, the list has a value long enough to need folding, with
  // multi-byte characters between the long runs, and one that already looks like an encoded word.
  for (const std::string& v : std::vector<std::string>{"J\xc3\xbcrgen + Tarvolo = <3", "ann\r\nBcc: evil@example.com", "tab\there",
                              std::string(30, 'x') + "\xe2\x82\xac" + std::string(100, 'y') + "\xf0\x9f\x98\x80",
                              "=?UTF-8?B?Zm9v?= pretends"}) {
    std::string enc = EncodeHeaderValue(v);
    for (const auto& line : Lines(enc)) {
      // An encoded word may be 75 characters long and a line that holds one 76.
      EXPECT_LE(line.size(), 76u) << enc;
      for (unsigned char c : line) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << enc;
    }
    // Folding lines go on with a blank, so no line can start a header of its own.
    auto lines = Lines(enc);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i][0], ' ') << enc;
  }
}

// Both kinds of line break become CR LF, but a lone CR is data and turns into =0D. A blank at the
// end of a line becomes =20, since mail servers may strip trailing blanks.
TEST(Compose, QuotedPrintable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"a=b", "a=3Db"},
      {"line one\nline two\r\nthree", "line one\r\nline two\r\nthree"},
      {"trailing blank \nend ", "trailing blank=20\r\nend=20"},
      {"caf\xc3\xa9", "caf=C3=A9"},
      {"lone\rcr", "lone=0Dcr"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedPrintable(c.in), c.out) << c.in;
  // Each "=" grows to three characters, so this makes 200 + 6 + 300 = 506 characters without a
  // line break and forces soft breaks. The "=" that ends a soft-broken line counts towards the 76.
  std::string qp = QuotedPrintable(std::string(200, 'a') + "\xc3\xa9" + std::string(100, '='));
  for (const auto& line : Lines(qp)) EXPECT_LE(line.size(), 76u);
}

TEST(Compose, PlainAddresses) {
  for (const char* ok : {"ann@example.com", "a.b+c@sub.example.org"}) EXPECT_TRUE(IsPlainAddress(ok)) << ok;
  // The explicit length 7 keeps the zero byte and what follows it in the string. The last address
  // is well formed and fails only for its length, 250 + 5 = 255 characters.
  for (const std::string& bad : std::vector<std::string>{"", "no-at-sign", "a@b@c", "@b.c", "a@", "ann@example.com\r\nRCPT TO:<x@y>",
                                std::string("a\0b@c.d", 7), "<ann@example.com>", "Ann <ann@example.com>", "a b@c.d",
                                "a@b.c,d@e.f", std::string(250, 'a') + "@b.cd"}) {
    EXPECT_FALSE(IsPlainAddress(bad)) << bad;
  }
  EXPECT_EQ(AddressOf("Tarvolo <mail@example.com>"), "mail@example.com");
  EXPECT_EQ(AddressOf("mail@example.com"), "mail@example.com");
}

TEST(Compose, TLSFromTheFirstByteOnlyOnPort465) {
  EXPECT_EQ(SmtpURL("mail.example.com", 465), "smtps://mail.example.com:465");
  EXPECT_EQ(SmtpURL("mail.example.com", 587), "smtp://mail.example.com:587");
  // An IPv6 address needs brackets, or its colons would run into the one before the port.
  EXPECT_EQ(SmtpURL("::1", 25), "smtp://[::1]:25");
}

TEST(Compose, SinglePartsAndExtraHeaders) {
  Opts o;
  o.To = "ann@example.com";
  o.Subject = "Hi";
  o.Message = "<p>x</p>";
  o.ContentType = ContentTypeHTML;
  // Header names are compared without regard to case, so the later x-tag replaces the value of the
  // first and one line, "X-Tag: two", remains. The header with a line break in its name is left
  // out entirely.
  o.Headers = {std::make_shared<Header>(Header{"X-Tag", "one"}), std::make_shared<Header>(Header{"x-tag", "two"}),
               std::make_shared<Header>(Header{"Bad\r\nName", "v"})};
  // A fixed time makes the Date line predictable, so the whole message can be compared, including
  // the order of the headers and the closing line break.
  auto c = Compose(o, "Tarvolo <mail@example.com>", std::chrono::system_clock::time_point(std::chrono::seconds(0)));
  EXPECT_EQ(c.from, "mail@example.com");
  EXPECT_EQ(c.to, "ann@example.com");
  EXPECT_EQ(c.data,
            "From: Tarvolo <mail@example.com>\r\nTo: ann@example.com\r\nSubject: Hi\r\nX-Tag: two\r\n"
            "Mime-Version: 1.0\r\nDate: Thu, 01 Jan 1970 00:00:00 +0000\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
            "<p>x</p>\r\n");
}

class Templates : public ::testing::Test {
 protected:
  std::string repo_ = (testing::SourceDir() / "templates/mail").string();
  // The user name holds markup, an ampersand and quotes, so a missing escape in the HTML part and
  // a needless one in the plain part both show.
  nlohmann::json data_ = {{"User", {{"Username", "<b>ann</b> & \"co\""}}},
                          {"Token", "TOKENabc"},
                          {"FrontendURL", "https://todo.example.com/"}};
};

TEST_F(Templates, EscapeInHTMLOnly) {
  for (const char* name : {"confirm-email", "reset-password", "password-changed"}) {
    auto r = RenderMailTemplates(repo_, name, data_);
    ASSERT_TRUE(r.ok()) << name << ": " << r.err->Message();
    EXPECT_NE(r.value.plain.find("<b>ann</b> & \"co\""), std::string::npos) << name;
    EXPECT_EQ(r.value.html.find("<b>ann"), std::string::npos) << name;
    EXPECT_NE(r.value.html.find("&lt;b&gt;ann&lt;/b&gt; &amp; &quot;co&quot;"), std::string::npos) << name;
    EXPECT_NE(r.value.plain.find("https://todo.example.com/"), std::string::npos) << name;
  }
  auto confirm = RenderMailTemplates(repo_, "confirm-email", data_);
  EXPECT_NE(confirm.value.html.find("href=\"https://todo.example.com/?userEmailConfirm=TOKENabc\""), std::string::npos);
  EXPECT_NE(confirm.value.plain.find("https://todo.example.com/?userEmailConfirm=TOKENabc"), std::string::npos);
  auto reset = RenderMailTemplates(repo_, "reset-password", data_);
  EXPECT_NE(reset.value.plain.find("?userPasswordReset=TOKENabc"), std::string::npos);
}

TEST_F(Templates, BrokenSetsFailAsTheyShould) {
  testing::TempDir dir;
  // This mail has only its HTML half, and a mail needs both. The confirm-email pair beside it
  // still renders, so a missing half harms only its own mail.
  dir.Write("password-changed.html.tmpl", "<p>{{User.Username}}</p>");
  dir.Write("confirm-email.html.tmpl", "<p>{{Token}}</p>");
  dir.Write("confirm-email.plain.tmpl", "{{Token}}");
  EXPECT_FALSE(RenderMailTemplates(dir.path().string(), "password-changed", data_).ok());
  EXPECT_TRUE(RenderMailTemplates(dir.path().string(), "confirm-email", data_).ok());
  EXPECT_FALSE(RenderMailTemplates(dir.path().string(), "no-such-mail", data_).ok());

  // One file that does not parse spoils the whole set.
  dir.Write("broken.plain.tmpl", "{{#open}} never closed");
  // The same call succeeded above, so the failure comes from the new file alone, and the folder's
  // state at the time of the call decides.
  auto r = RenderMailTemplates(dir.path().string(), "confirm-email", data_);
  EXPECT_FALSE(r.ok());

  testing::TempDir empty;
  EXPECT_FALSE(RenderMailTemplates(empty.path().string(), "confirm-email", data_).ok());
}

}  // namespace
}  // namespace tarvolo::mail
