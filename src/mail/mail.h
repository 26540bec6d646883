// Outgoing mail: a bounded queue of composed messages and one sender thread that delivers them
// over SMTP (libcurl), keeping one connection open while mail flows and closing it after
// mailer.queuetimeout seconds without mail. Nothing reports back to the caller: once a message
// is queued, later failures are only logged.
//
// Thread-safety: SendMail and SendMailWithTemplate may be called from any thread; they block
// while the queue is full. StartMailDaemon and StopMailDaemon are called from one thread.
#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tarvolo::mail {

enum ContentType { ContentTypePlain = 0, ContentTypeHTML = 1, ContentTypeMultipart = 2 };

struct Header {
  std::string Field;
  std::string Content;
};

struct Opts {
  std::string To;
  std::string Subject;
  std::string Message;      // the plain body (the HTML body for ContentTypeHTML)
  std::string HTMLMessage;  // the HTML alternative of ContentTypeMultipart
  mail::ContentType ContentType = ContentTypePlain;
  std::string Boundary;  // the templates' boundary text; the MIME boundary is made apart from it
  std::vector<std::shared_ptr<Header>> Headers;  // set after From, To and Subject
};

// Makes the queue (mailer.queuelength) and, when mailer.enabled is set and mailer.host is not
// empty, starts the sender thread. Without a host it warns once and starts no sender.
void StartMailDaemon();
// Stops the sender (its open connection is closed) and drops the queue with what it holds.
// For tests and tools; the server does not call it.
void StopMailDaemon();
// True while a sender thread takes messages from the queue.
bool MailSenderRunning();

// Composes the message and queues it. A recipient that is not a plain address is logged and
// dropped. Without a running sender the mail is logged as not sent and dropped at once.
void SendMail(const Opts& opts);

// Renders the mail `name` from service.rootpath + "/templates/mail/<name>.html.tmpl" and
// "<name>.plain.tmpl" (mustache; values HTML-escaped in the HTML part only) and sends both parts.
// data is a JSON object; the account mails use
//   {"User": {"Username": "<user name>"}, "Token": "<confirmation or reset token>"}
// and "Boundary" and "FrontendURL" (service.frontendurl) are always set, replacing given ones.
void SendMailWithTemplate(const std::string& to, const std::string& subject, const std::string& name,
                          nlohmann::json data);

}  // namespace tarvolo::mail
