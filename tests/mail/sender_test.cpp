// The mail queue and sender against real SMTP servers on loopback (the sink of scripts/services/smtp).
#include "config/config.h"
#include "mail/mail.h"

#include "support/child_process.h"
#include "support/mail_sink.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <thread>

namespace tarvolo::mail {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whatever the logger writes to standard output and standard error while it lives.
class CapturedOutput {
 public:
  // Redirects the descriptors themselves, not a stream object, so output from every thread and
  // through every stream of the process lands in the file.
  explicit CapturedOutput(fs::path file) : file_(std::move(file)) {
    // Text still buffered belongs to the time before the capture and has to leave through the old
    // descriptors.
    std::fflush(nullptr);
    // Descriptors 1 and 2 become copies of this one open file and share its offset, so the two
    // streams follow each other instead of overwriting each other.
    int fd = ::open(file_.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedOutput() {
    // Flushing must come before the old descriptors return, or captured text still in a buffer
    // would end up in the real output.
    std::fflush(nullptr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
  }
  std::string Text() const { return testing::ReadFile(file_); }
  // Polls until the text holds `what` (or the timeout passes).
  bool WaitFor(const std::string& what, std::chrono::milliseconds timeout = 15s) const {
    // The text is read before the clock is checked, and from its start, so anything logged since
    // the capture began counts, even before this call.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Text().find(what) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  fs::path file_;
  int saved_out_ = -1, saved_err_ = -1;
};

// The message as Python's email package reads it: an independent MIME parser.
nlohmann::json ParseWithPython(const testing::TempDir& dir, const std::string& raw) {
  auto msg = dir.Write("msg.eml", raw);
  // The default policy decodes encoded header words, and get_content undoes the transfer encoding
  // and the charset, so the tests compare what a reader would see. Parsing problems are collected
  // as defects instead of stopping the script.
  auto script = dir.Write("parse.py", R"(
import email, email.policy, email.utils, json, sys
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
parts = [p for p in m.walk() if not p.is_multipart()]
print(json.dumps({
  'subject': str(m['subject']), 'from': str(m['from']), 'to': str(m['to']),
  'headers': [k.lower() for k in m.keys()], 'mime_version': str(m['mime-version']),
  'date_ok': email.utils.parsedate_to_datetime(str(m['date'])) is not None,
  'content_type': m.get_content_type(), 'boundary': m.get_boundary(),
  'parts': [{'type': p.get_content_type(), 'charset': p.get_content_charset(),
             'cte': p['content-transfer-encoding'], 'body': p.get_content()} for p in parts],
  'defects': [str(d) for d in m.defects]}))
)");
  std::string out = (dir.path() / "parsed.json").string();
  int rc = std::system(("/usr/bin/python3 " + script.string() + " " + msg.string() + " > " + out).c_str());
  EXPECT_EQ(rc, 0);
  // With exceptions off, unusable output gives a discarded value, which the caller has to check
  // before reading fields.
  return nlohmann::json::parse(testing::ReadFile(out), nullptr, false);
}

// The shared sink can hold mail of other tests and runs. Tests look up their messages by this
// domain, so it has to differ each time.
std::string UniqueDomain() {
  std::random_device rd;
  return "t" + std::to_string(rd()) + std::to_string(::getpid()) + ".test";
}

class MailTest : public ::testing::Test {
 protected:
  // The configuration is shared by the whole process and the tests change it, so every key that
  // any of them touches is set again here.
  void SetUp() override {
    domain_ = "@" + UniqueDomain();
    config::Set("mailer.enabled", "true");
    config::Set("mailer.host", "127.0.0.1");
    config::Set("mailer.port", std::to_string(testing::SmtpTestPort()));
    config::Set("mailer.username", "");
    config::Set("mailer.password", "");
    config::Set("mailer.skiptlsverify", "false");
    config::Set("mailer.fromemail", "mail@tarvolo.test");
    config::Set("mailer.queuelength", "100");
    config::Set("mailer.queuetimeout", "30");
    config::Set("service.rootpath", testing::SourceDir().string());
    config::Set("service.frontendurl", "https://todo.example.com/");
  }
  // Also runs after a skip or a failed assertion, so it may be called when no daemon was started
  // or when it has already been stopped.
  void TearDown() override { StopMailDaemon(); }
  bool HaveSink() const { return testing::SmtpTestPort() != 0; }
  // The mail goes through the queue, so a test has to wait for the sink or the log before it
  // checks the result.
  void Send(const std::string& local, const std::string& subject = "hello") {
    Opts o;
    o.To = local + domain_;
    o.Subject = subject;
    o.Message = "body of " + local;
    SendMail(o);
  }

  std::string domain_;
  testing::TempDir tmp_;
};

TEST_F(MailTest, TemplatedMailArrivesAsTwoEscapedParts) {
  if (!HaveSink()) GTEST_SKIP() << "no SMTP sink (TARVOLO_TEST_SMTP_PORT)";
  StartMailDaemon();
  // One name tests three things at once: a non-ASCII letter for the encodings, markup for the HTML
  // escape and a line break that tries to add a Bcc header.
  const std::string name = "J\xc3\xbcrgen <b>\r\nBcc: evil@example.com";
  SendMailWithTemplate("ann" + domain_, name + " + Tarvolo = <3", "confirm-email",
                       {{"User", {{"Username", name}}}, {"Token", "TOKENxyz"}, {"FrontendURL", "https://evil.example/"}});
  auto got = testing::WaitForSinkMessages(testing::SmtpTestDir(), domain_, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].mail_from, "mail@tarvolo.test");
  EXPECT_EQ(got[0].rcpt_tos, std::vector<std::string>{"ann" + domain_});

  auto m = ParseWithPython(tmp_, got[0].data);
  ASSERT_FALSE(m.is_discarded());
  EXPECT_EQ(m["defects"].size(), 0u) << m.dump();
  // The decoded subject still contains the line break, so it was carried in encoded form and not
  // cut out.
  EXPECT_EQ(m["subject"], name + " + Tarvolo = <3");
  EXPECT_EQ(m["to"], "ann" + domain_);
  EXPECT_EQ(m["from"], "mail@tarvolo.test");
  for (const auto& h : m["headers"]) EXPECT_NE(h, "bcc");
  EXPECT_EQ(m["mime_version"], "1.0");
  EXPECT_TRUE(m["date_ok"].get<bool>());
  EXPECT_EQ(m["content_type"], "multipart/alternative");
  ASSERT_EQ(m["parts"].size(), 2u);
  const auto& plain = m["parts"][0];
  const auto& html = m["parts"][1];
  EXPECT_EQ(plain["type"], "text/plain");
  EXPECT_EQ(html["type"], "text/html");
  for (const auto& p : m["parts"]) {
    EXPECT_EQ(p["charset"], "utf-8");
    EXPECT_EQ(p["cte"], "quoted-printable");
  }
  std::string pb = plain["body"], hb = html["body"];
  EXPECT_NE(pb.find("Hi " + name + ","), std::string::npos) << pb;
  EXPECT_NE(hb.find("J\xc3\xbcrgen &lt;b&gt;"), std::string::npos) << hb;
  EXPECT_EQ(hb.find("<b>"), std::string::npos) << hb;
  EXPECT_NE(pb.find("https://todo.example.com/?userEmailConfirm=TOKENxyz"), std::string::npos) << pb;
  EXPECT_NE(hb.find("https://todo.example.com/?userEmailConfirm=TOKENxyz"), std::string::npos) << hb;
  // The caller passed a FrontendURL of its own, but the links must use the configured
  // service.frontendurl.
  EXPECT_EQ(pb.find("evil.example"), std::string::npos);
  // No raw line of the header block starts a header that the caller smuggled in.
  std::string head = got[0].data.substr(0, got[0].data.find("\r\n\r\n"));
  EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos) << head;
}

TEST_F(MailTest, ABurstSharesOneConnectionWhichClosesWhenIdle) {
  if (!HaveSink()) GTEST_SKIP() << "no SMTP sink (TARVOLO_TEST_SMTP_PORT)";
  // With an idle limit of one second the connection closes within the waiting time below, while
  // five mails queued in a row still share it.
  config::Set("mailer.queuetimeout", "1");
  CapturedOutput out(tmp_.path() / "log");
  StartMailDaemon();
  for (int i = 0; i < 5; ++i) Send("burst" + std::to_string(i));
  auto burst = testing::WaitForSinkMessages(testing::SmtpTestDir(), domain_, 5);
  ASSERT_EQ(burst.size(), 5u);
  for (const auto& m : burst) EXPECT_EQ(m.conn, burst[0].conn);

  // The close is awaited before the next mail is sent; otherwise that mail could still travel on
  // the old connection and the last check would fail.
  ASSERT_TRUE(out.WaitFor("Closed connection to mailserver"));
  // The sink saw the same connection end.
  auto closed = "close " + std::to_string(burst[0].conn);
  auto events = testing::SinkConnectionEvents(testing::SmtpTestDir());
  EXPECT_NE(std::find(events.begin(), events.end(), closed), events.end());

  Send("later");
  auto all = testing::WaitForSinkMessages(testing::SmtpTestDir(), domain_, 6);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_NE(all[5].conn, burst[0].conn);
}

TEST_F(MailTest, ARefusedOrUnsafeRecipientDoesNotCostTheNextMail) {
  if (!HaveSink()) GTEST_SKIP() << "no SMTP sink (TARVOLO_TEST_SMTP_PORT)";
  CapturedOutput out(tmp_.path() / "log");
  StartMailDaemon();
  // The sink turns this recipient down. The next mail carries a second RCPT command in its address
  // and must not reach the server as commands.
  Send("refuse-me");
  Opts unsafe;
  unsafe.To = "x" + domain_ + "\r\nRCPT TO:<y" + domain_ + ">";
  unsafe.Subject = "s";
  SendMail(unsafe);
  Send("good");
  auto got = testing::WaitForSinkMessages(testing::SmtpTestDir(), domain_, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rcpt_tos, std::vector<std::string>{"good" + domain_});
  // The good mail was queued last, so a message from the other two should have shown up by now.
  // The extra wait gives a late one time to appear before the count is checked again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(testing::SinkMessages(testing::SmtpTestDir(), domain_).size(), 1u);
  EXPECT_NE(out.Text().find("Error when sending mail"), std::string::npos) << out.Text();
}

TEST_F(MailTest, TheSenderRecoversWhenTheServerReturns) {
  // A private sink is needed because this test stops and restarts its server, which the shared one
  // could not bear. It also runs when no shared sink is set up.
  testing::PrivateSmtpSink sink(tmp_.path() / "sink");
  config::Set("mailer.port", std::to_string(sink.port()));
  CapturedOutput out(tmp_.path() / "log");
  StartMailDaemon();
  Send("first");
  ASSERT_EQ(testing::WaitForSinkMessages(sink.dir(), domain_, 1).size(), 1u);

  sink.Stop();
  Send("lost");
  // The failure must be logged before the server returns, or the mail could still be delivered and
  // the count below would be 3.
  ASSERT_TRUE(out.WaitFor("Error "));
  sink.Start();
  Send("third");
  // The messages in the folder survive the restart, so "first" is counted again and "third" is the
  // second. The mail that failed is not tried again.
  auto got = testing::WaitForSinkMessages(sink.dir(), domain_, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].rcpt_tos, std::vector<std::string>{"third" + domain_});
}

TEST_F(MailTest, CredentialsAreSentOnlyOverTLS) {
  // Without STARTTLS on offer, a configured login means no mail rather than a password in clear.
  {
    testing::PrivateSmtpSink sink(tmp_.path() / "plain");
    config::Set("mailer.port", std::to_string(sink.port()));
    config::Set("mailer.username", "user");
    config::Set("mailer.password", "secret");
    CapturedOutput out(tmp_.path() / "log1");
    StartMailDaemon();
    Send("clear");
    ASSERT_TRUE(out.WaitFor("Error during connect to smtp server"));
    EXPECT_EQ(testing::SinkMessages(sink.dir(), domain_).size(), 0u);
    // Each phase stops the daemon before the settings change, so the next start begins with a new
    // connection and the new values.
    StopMailDaemon();
  }
  auto cert = tmp_.path() / "cert.pem", key = tmp_.path() / "key.pem";
  std::string gen = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " + key.string() +
                    " -out " + cert.string() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  testing::PrivateSmtpSink sink(tmp_.path() / "tls", {"--starttls", cert.string(), key.string(), "--auth", "user:secret"});
  config::Set("mailer.port", std::to_string(sink.port()));
  {
    // A certificate that does not check out is refused...
    CapturedOutput out(tmp_.path() / "log2");
    StartMailDaemon();
    Send("unverified");
    ASSERT_TRUE(out.WaitFor("Error during connect to smtp server"));
    StopMailDaemon();
  }
  // ...unless checks are switched off.
  config::Set("mailer.skiptlsverify", "true");
  StartMailDaemon();
  Send("secure");
  auto got = testing::WaitForSinkMessages(sink.dir(), domain_, 1);
  ASSERT_EQ(got.size(), 1u);
  // Only the last mail arrives: the one refused over the certificate is not kept and sent once
  // checks are off.
  EXPECT_EQ(got[0].rcpt_tos, std::vector<std::string>{"secure" + domain_});
  EXPECT_TRUE(got[0].tls);
}

TEST_F(MailTest, WithoutAHostNothingWaitsForASender) {
  config::Set("mailer.host", "");
  config::Set("mailer.queuelength", "1");
  CapturedOutput out(tmp_.path() / "log");
  StartMailDaemon();
  EXPECT_FALSE(MailSenderRunning());
  // Would block for ever on the full queue if anything were queued.
  for (int i = 0; i < 5; ++i) SendMailWithTemplate("ann" + domain_, "s", "confirm-email", {{"Token", "t"}});
  // No wait is needed, as the calls above log from this thread before they return.
  std::string text = out.Text();
  EXPECT_NE(text.find("Mailer seems to be not configured! Please see the config docs for more details."), std::string::npos);
  EXPECT_NE(text.find("not sent"), std::string::npos) << text;

  StopMailDaemon();
  // The host is valid again, so this time the enabled switch alone has to keep the sender from
  // starting.
  config::Set("mailer.host", "127.0.0.1");
  config::Set("mailer.enabled", "false");
  StartMailDaemon();
  EXPECT_FALSE(MailSenderRunning());
}

TEST_F(MailTest, TemplateFailuresAreLoggedAndSendNothing) {
  if (!HaveSink()) GTEST_SKIP() << "no SMTP sink (TARVOLO_TEST_SMTP_PORT)";
  // Only the HTML half exists for this mail, so it cannot be rendered, while confirm-email is
  // complete.
  tmp_.Write("templates/mail/password-changed.html.tmpl", "<p>{{User.Username}}</p>");
  tmp_.Write("templates/mail/confirm-email.html.tmpl", "<p>{{Token}}</p>");
  tmp_.Write("templates/mail/confirm-email.plain.tmpl", "{{Token}}");
  config::Set("service.rootpath", tmp_.path().string());
  CapturedOutput out(tmp_.path() / "log");
  StartMailDaemon();
  SendMailWithTemplate("changed" + domain_, "s", "password-changed", {{"User", {{"Username", "ann"}}}});
  SendMailWithTemplate("confirm" + domain_, "s", "confirm-email", {{"Token", "abc"}});
  // The broken mail was sent first, so the arrival of the second shows that a template failure
  // does not hold up later mail.
  auto got = testing::WaitForSinkMessages(testing::SmtpTestDir(), domain_, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rcpt_tos, std::vector<std::string>{"confirm" + domain_});
  EXPECT_NE(out.Text().find("Template: "), std::string::npos);
}

}  // namespace
}  // namespace tarvolo::mail
