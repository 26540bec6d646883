/*
 * Delivers composed mail from a single background thread. SendMail checks the addresses, composes
 * in the caller's thread and pushes into a bounded Queue; RunSender pops from it and hands each
 * message to a Session, which holds the curl handle and with it the connection. daemon_mu guards
 * the queue pointer and the thread object, while the Queue has its own lock, so a push waiting for
 * room does not hold up start, stop or status calls. Closing the queue is what ends the thread.
 */
#include "config/config.h"
#include "log/log.h"
#include "mail/compose.h"
#include "mail/mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvolo::mail {
namespace {

// Bounded first-in-first-out queue; Push waits while full, Pop waits at most `timeout`.
class Queue {
 public:
  // With a capacity of 0 every Push would wait until the queue is closed, hence the minimum of 1.
  explicit Queue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

  void Push(Composed m) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return items_.size() < capacity_ || closed_; });
    // A push that was waiting when the queue closed drops its message without a log line.
    if (closed_) return;
    items_.push_back(std::move(m));
    not_empty_.notify_one();
  }

  enum class Status { Item, Timeout, Closed };
  Status Pop(std::chrono::seconds timeout, Composed& out) {
    std::unique_lock lock(mu_);
    if (!not_empty_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; })) return Status::Timeout;
    // Closed is tested before the items are looked at, so messages still queued at shutdown are
    // not delivered.
    if (closed_) return Status::Closed;
    out = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return Status::Item;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Everyone must wake: the sender in Pop and all callers blocked in Push.
    not_empty_.notify_all();
    not_full_.notify_all();
  }

 private:
  std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable not_full_, not_empty_;
  std::deque<Composed> items_;
  bool closed_ = false;
};

struct SenderSettings {
  std::string host, username, password;
  int64_t port = 587;
  bool skip_tls_verify = false;
};

// One SMTP session over one reused easy handle: libcurl keeps the connection open between
// transfers on the same handle and sends QUIT when the handle is cleaned up.
class Session {
 public:
  // url_ is built from s_, not from the moved-from parameter; this relies on s_ being declared
  // before url_.
  explicit Session(SenderSettings s) : s_(std::move(s)), url_(SmtpURL(s_.host, s_.port)) {}
  ~Session() { Close(); }

  bool open() const { return h_ != nullptr; }

  void Close() {
    if (h_) curl_easy_cleanup(h_);
    h_ = nullptr;
  }

  void Send(const Composed& m) {
    // No handle means this mail opens a new connection; the flag later selects the wording of the
    // log message.
    bool connecting = !h_;
    if (connecting) h_ = curl_easy_init();
    if (!h_) {
      log::Error("Error during connect to smtp server: {}", "cannot make a curl handle");
      return;
    }
    // body, from and errbuf live on this stack frame, which is enough because curl_easy_perform
    // returns only when the transfer is over.
    Body body{m.data, 0};
    std::string from = "<" + m.from + ">";
    curl_slist* rcpt = curl_slist_append(nullptr, ("<" + m.to + ">").c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h_, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h_, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(h_, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h_, CURLOPT_READFUNCTION, &Body::Read);
    curl_easy_setopt(h_, CURLOPT_READDATA, &body);
    curl_easy_setopt(h_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(m.data.size()));
    curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_CONNECTTIMEOUT, 10L);
    // A stalled server costs one mail, never the sender.
    curl_easy_setopt(h_, CURLOPT_SERVER_RESPONSE_TIMEOUT, 60L);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT, 300L);
    // Reuse is governed by the idle timer, not by curl's own age limit.
    curl_easy_setopt(h_, CURLOPT_MAXAGE_CONN, 86400L);
    curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Credentials never travel in the clear: with a user name, STARTTLS is required.
    curl_easy_setopt(h_, CURLOPT_USE_SSL, s_.username.empty() ? long(CURLUSESSL_TRY) : long(CURLUSESSL_ALL));
    curl_easy_setopt(h_, CURLOPT_SSL_VERIFYPEER, s_.skip_tls_verify ? 0L : 1L);
    curl_easy_setopt(h_, CURLOPT_SSL_VERIFYHOST, s_.skip_tls_verify ? 0L : 2L);
    if (!s_.username.empty()) {
      curl_easy_setopt(h_, CURLOPT_USERNAME, s_.username.c_str());
      curl_easy_setopt(h_, CURLOPT_PASSWORD, s_.password.c_str());
    }
    CURLcode rc = curl_easy_perform(h_);
    curl_slist_free_all(rcpt);
    // The handle outlives this call but still points to the freed list and the local error buffer,
    // so both pointers are cleared.
    curl_easy_setopt(h_, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(h_, CURLOPT_ERRORBUFFER, nullptr);
    if (rc == CURLE_OK) return;
    // libcurl does not fill the buffer for every error; the generic text for the code stands in.
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    if (connecting && IsConnectFailure(rc)) {
      log::Error("Error during connect to smtp server: {}", why);
    } else {
      log::Error("Error when sending mail: {}", why);
    }
    // The session may be mid-transaction: drop it so the next mail starts clean.
    Close();
  }

 private:
  struct Body {
    const std::string& data;
    std::size_t pos;
    // Called repeatedly, with pos carrying the progress; 0 marks the end. With a 16384-byte
    // buffer, 40000 bytes go out as 16384, 16384 and 7232.
    static size_t Read(char* buf, size_t size, size_t n, void* self) {
      auto* b = static_cast<Body*>(self);
      std::size_t len = std::min(size * n, b->data.size() - b->pos);
      std::memcpy(buf, b->data.data() + b->pos, len);
      b->pos += len;
      return len;
    }
  };

  // Affects only the log text, since Send closes the session after any failure. Codes such as a
  // timeout can also occur later in a session, which is why Send asks only for a new handle.
  static bool IsConnectFailure(CURLcode rc) {
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_OPERATION_TIMEDOUT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_USE_SSL_FAILED:
      case CURLE_LOGIN_DENIED:
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
        return true;
      default:
        return false;
    }
  }

  SenderSettings s_;
  std::string url_;
  CURL* h_ = nullptr;
};

void RunSender(std::shared_ptr<Queue> queue, SenderSettings settings) {
  Session session(std::move(settings));
  for (;;) {
    // Read again before every wait. At least one second, because a wait of 0 would make this loop
    // spin while the queue is empty.
    std::chrono::seconds idle(std::max<int64_t>(config::GetInt("mailer.queuetimeout"), 1));
    Composed m;
    switch (queue->Pop(idle, m)) {
      case Queue::Status::Item:
        session.Send(m);
        break;
      case Queue::Status::Timeout:
        // Timeouts recur for as long as no mail comes; the check closes and logs once per
        // connection.
        if (session.open()) {
          session.Close();
          log::Info("Closed connection to mailserver");
        }
        break;
      case Queue::Status::Closed:
        // Leaving the function destroys the session, which closes a connection still open.
        return;
    }
  }
}

std::mutex daemon_mu;
std::shared_ptr<Queue> queue;
std::thread sender;

// Returns a shared owner, so a caller blocked in Push keeps the queue alive even if StopMailDaemon
// drops it meanwhile.
std::shared_ptr<Queue> GetQueue() {
  std::lock_guard lock(daemon_mu);
  return queue;
}
}  // namespace

void StartMailDaemon() {
  static std::once_flag curl_once;
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::lock_guard lock(daemon_mu);
  // A queue means already started, even when no sender was made; settings are read anew only after
  // StopMailDaemon.
  if (queue) return;
  queue = std::make_shared<Queue>(static_cast<std::size_t>(std::max<int64_t>(config::GetInt("mailer.queuelength"), 1)));
  if (!config::GetBool("mailer.enabled")) return;
  SenderSettings s;
  s.host = config::GetString("mailer.host");
  if (s.host.empty()) {
    log::Warning("Mailer seems to be not configured! Please see the config docs for more details.");
    return;
  }
  s.port = config::GetInt("mailer.port");
  s.username = config::GetString("mailer.username");
  s.password = config::GetString("mailer.password");
  s.skip_tls_verify = config::GetBool("mailer.skiptlsverify");
  sender = std::thread(RunSender, queue, std::move(s));
}

void StopMailDaemon() {
  std::shared_ptr<Queue> q;
  std::thread t;
  {
    // Both are moved out under the lock but closed and joined outside it, as the join may have to
    // wait for a running transfer.
    std::lock_guard lock(daemon_mu);
    q = std::move(queue);
    t = std::move(sender);
  }
  // Must come before the join: the sender leaves its loop only when Pop reports Closed.
  if (q) q->Close();
  if (t.joinable()) t.join();
}

bool MailSenderRunning() {
  std::lock_guard lock(daemon_mu);
  return sender.joinable();
}

void SendMail(const Opts& opts) {
  auto q = GetQueue();
  if (!q || !MailSenderRunning()) {
    // Queuing without a sender would fill the queue until every mailing request hangs.
    log::Error("Mail not sent: no mail sender is running (is mailer.host set?)");
    return;
  }
  if (!IsPlainAddress(opts.To)) {
    log::Error("Error when sending mail: {}", "the recipient is not a plain address");
    return;
  }
  std::string from = config::GetString("mailer.fromemail");
  if (!IsPlainAddress(AddressOf(from))) {
    log::Error("Error when sending mail: {}", "mailer.fromemail is not a plain address");
    return;
  }
  // Composing here makes the Date header the time of queuing, not of delivery. No daemon lock is
  // held while Push waits for room.
  q->Push(Compose(opts, from, std::chrono::system_clock::now()));
}

}  // namespace tarvolo::mail
