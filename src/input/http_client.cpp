// One GET with its redirects, and the body stream that follows. Each request is its own
// easy handle inside the client's multi handle; redirects are followed here, not by
// curl, so that the request count, the "Referer" rule, the scheme checks on every hop
// and the error texts are this tool's.
#include "input/http_client.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "input/proxy_env.hpp"
#include "input/url.hpp"
#include "text/ascii.hpp"
#include "text/base64.hpp"

namespace crdforge {

namespace {

constexpr int kMaxRequests = 10;
constexpr long kConnectLimitMs = 30'000;
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
// curl reads 0 as "its own default of 300 s"; "no limit" needs a value beyond any wait.
constexpr long kNoConnectLimitMs = 0x7fffffffL;
// How long one wait for socket activity may last; curl shortens it to its own timers.
constexpr int kPollMs = 1000;

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string getError(std::string_view shownUrl, std::string_view cause) {
  return "Get " + quoteText(shownUrl) + ": " + std::string(cause);
}

// Watches the records of a connection being set up. A server that speaks plain HTTP on
// a TLS port answers the ClientHello with a status line, which the record layer sees as
// a record header starting with "HTTP/". Any message before the handshake is finished
// also marks the handshake as running, for its time limit.
void onTlsMessage(int writing, int, int contentType, const void* data, size_t length, SSL* ssl,
                  void* arg) {
  auto* watch = static_cast<HttpClient::TlsWatch*>(arg);
  if (!writing && contentType == SSL3_RT_HEADER && length >= 5 &&
      std::memcmp(data, "HTTP/", 5) == 0) {
    watch->sawPlainHttp = true;
  }
  if (SSL_is_init_finished(ssl)) {
    watch->handshaking = false;
  } else if (!watch->handshaking) {
    watch->handshaking = true;
    watch->handshakeStart = std::chrono::steady_clock::now();
  }
}

CURLcode onSslContext(CURL*, void* context, void* watch) {
  SSL_CTX_set_msg_callback(static_cast<SSL_CTX*>(context), onTlsMessage);
  SSL_CTX_set_msg_callback_arg(static_cast<SSL_CTX*>(context), watch);
  return CURLE_OK;
}

}  // namespace

// One request on the client's multi handle. It collects the response's status line,
// its "Location" and the body bytes that curl hands over, until its owner takes them.
class Transfer {
 public:
  explicit Transfer(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}
  ~Transfer() {
    if (easy_) {
      if (added_) curl_multi_remove_handle(client_->multi_, easy_);
      curl_easy_cleanup(easy_);
    }
    curl_slist_free_all(headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Result<void> start(const Url& url, const std::string& referer);
  /// Drives the transfer until the final response's headers are in or it ended.
  void awaitHeaders() {
    while (!headersDone_ && !done_) step(true);
  }
  /// Drives the transfer until body bytes are pending or it ended.
  void awaitBody() {
    while (pendingPos_ == pending_.size() && !done_) step(false);
  }

  bool headersDone() const { return headersDone_; }
  long status() const { return status_; }
  const std::string& location() const { return location_; }
  bool done() const { return done_; }
  bool failed() const { return done_ && result_ != CURLE_OK; }
  std::string cause() const;

  size_t take(char* buffer, size_t capacity) {
    size_t n = std::min(capacity, pending_.size() - pendingPos_);
    std::memcpy(buffer, pending_.data() + pendingPos_, n);
    pendingPos_ += n;
    if (pendingPos_ == pending_.size()) {
      pending_.clear();
      pendingPos_ = 0;
    }
    return n;
  }

 private:
  void step(bool forHeaders);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  std::shared_ptr<HttpClient> client_;
  CURL* easy_ = nullptr;
  bool added_ = false;
  curl_slist* headers_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  bool https_ = false;

  long status_ = 0;
  bool headersDone_ = false;
  bool haveLocation_ = false;
  std::string location_;

  // Body bytes received but not yet read. curl hands over at most a few of its
  // buffers per round, and a round runs only when the reader wants more.
  std::string pending_;
  size_t pendingPos_ = 0;

  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::string multiError_;

  bool handshakeTimedOut_ = false;
};

Result<void> Transfer::start(const Url& url, const std::string& referer) {
  easy_ = curl_easy_init();
  if (!easy_) return fail(getError(urlText(url), "cannot create a transfer"));
  https_ = url.scheme == "https";
  client_->tls_ = {};
  const bool verify = client_->mode_ == HttpClient::Mode::Default;

  std::string target = requestUrl(url);
  curl_easy_setopt(easy_, CURLOPT_URL, target.c_str());
  curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  // The path goes out as written, "/../" included.
  curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy_, CURLOPT_USERAGENT,
                   (std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version).c_str());
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, &client_->tls_);

  // curl adds "Accept: */*" on its own; the request carries no Accept header.
  headers_ = curl_slist_append(headers_, "Accept:");
  if (url.hasUser) {
    std::string credentials = url.user + ":" + url.password;
    headers_ =
        curl_slist_append(headers_, ("Authorization: Basic " + encodeBase64(credentials)).c_str());
  }
  if (!referer.empty()) headers_ = curl_slist_append(headers_, ("Referer: " + referer).c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);

  // The proxy is always set explicitly ("" means none), and so is the exception list,
  // so curl never consults the environment itself.
  std::string proxy = verify ? proxyFor(url, ProxyEnvironment::current()) : "";
  curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");

  if (verify) {
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
  } else {
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, kNoConnectLimitMs);
  }

  CURLMcode added = curl_multi_add_handle(client_->multi_, easy_);
  if (added != CURLM_OK) return fail(getError(urlText(url), curl_multi_strerror(added)));
  added_ = true;
  return {};
}

void Transfer::step(bool forHeaders) {
  CURLM* multi = client_->multi_;
  int running = 0;
  CURLMcode code = curl_multi_perform(multi, &running);
  if (code != CURLM_OK) {
    done_ = true;
    result_ = CURLE_RECV_ERROR;
    multiError_ = curl_multi_strerror(code);
    return;
  }
  // Completion messages may belong to other transfers of a shared client: each goes
  // to its own transfer, found through the handle's private pointer.
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    char* owner = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
    if (auto* transfer = reinterpret_cast<Transfer*>(owner)) {
      transfer->done_ = true;
      transfer->result_ = message->data.result;
    }
  }
  if (done_ || (forHeaders ? headersDone_ : pendingPos_ < pending_.size())) return;
  curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
}

std::string Transfer::cause() const {
  if (handshakeTimedOut_) return "TLS handshake timeout";
  if (!multiError_.empty()) return multiError_;
  if (https_ && !headersDone_ && client_->tls_.sawPlainHttp) {
    return "http: server gave HTTP response to HTTPS client";
  }
  std::string_view text = trimSpace(errorBuffer_);
  if (!text.empty()) return std::string(text);
  return curl_easy_strerror(result_);
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  // No exception may cross curl's C frames; a short count makes curl fail the transfer.
  try {
    t->pending_.append(data, size * count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::string_view line(data, size * count);
  if (t->headersDone_) return line.size();  // trailers after the body
  if (line.starts_with("HTTP/")) {
    // A new header block: an informational response or the final one.
    t->status_ = 0;
    t->haveLocation_ = false;
    t->location_.clear();
    size_t space = line.find(' ');
    for (size_t i = space + 1; space != std::string_view::npos && i < line.size(); ++i) {
      if (line[i] < '0' || line[i] > '9') break;
      t->status_ = t->status_ * 10 + (line[i] - '0');
    }
  } else if (trimSpace(line).empty()) {
    if (t->status_ >= 200) t->headersDone_ = true;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    // The first "Location" counts, as with any single-valued header.
    if (!t->haveLocation_ &&
        equalsIgnoringAsciiCase(trimSpace(line.substr(0, colon)), "location")) {
      t->haveLocation_ = true;
      try {
        t->location_ = std::string(trimSpace(line.substr(colon + 1)));
      } catch (...) {
        return 0;
      }
    }
  }
  return line.size();
}

// curl's connect limit covers the TLS handshake only as part of the whole connect, so
// the handshake's own limit is kept here, from the TLS layer's reports.
int Transfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(self);
  const HttpClient::TlsWatch& watch = t->client_->tls_;
  if (!t->https_ || t->headersDone_ || !watch.handshaking) return 0;
  if (std::chrono::steady_clock::now() - watch.handshakeStart < kHandshakeLimit) return 0;
  t->handshakeTimedOut_ = true;
  return 1;
}

namespace {

class HttpBodyStream : public InputStream {
 public:
  explicit HttpBodyStream(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

  Result<size_t> read(char* buffer, size_t capacity) override {
    if (!transfer_) return fail("read on closed response body");
    if (capacity == 0) return size_t{0};
    transfer_->awaitBody();
    size_t n = transfer_->take(buffer, capacity);
    if (n > 0) return n;
    // Bytes that arrived before a failure are delivered first, then the failure.
    if (transfer_->failed()) return fail(transfer_->cause());
    return size_t{0};
  }

  void close() override { transfer_.reset(); }

 private:
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace

std::shared_ptr<HttpClient> HttpClient::make(Mode mode) {
  return std::make_shared<HttpClient>(mode);
}

HttpClient::HttpClient(Mode mode) : mode_(mode), multi_(curl_multi_init()) {}

HttpClient::~HttpClient() {
  if (multi_) curl_multi_cleanup(multi_);
}

Result<HttpResponse> HttpClient::get(std::string_view text) {
  if (!multi_) return fail(getError(maskPassword(text), "cannot create an HTTP client"));
  auto parsed = parseUrl(text);
  if (!parsed) return fail("parse " + quoteText(maskPassword(text)) + ": " + parsed.error().text);
  Url url = std::move(*parsed);
  std::string referer;
  for (int request = 1;; ++request) {
    std::string shown = urlText(url);
    if (url.scheme != "http" && url.scheme != "https") {
      return fail(getError(shown, "unsupported protocol scheme " + quoteText(url.scheme)));
    }
    if (url.host.empty()) return fail(getError(shown, "http: no Host in request URL"));

    auto transfer = std::make_unique<Transfer>(shared_from_this());
    auto started = transfer->start(url, referer);
    if (!started) return std::unexpected(std::move(started.error()));
    transfer->awaitHeaders();
    if (!transfer->headersDone()) return fail(getError(shown, transfer->cause()));

    if (!isRedirect(transfer->status()) || transfer->location().empty()) {
      return HttpResponse{transfer->status(),
                          std::make_unique<HttpBodyStream>(std::move(transfer))};
    }
    const std::string& location = transfer->location();
    auto next = resolveReference(url, location);
    if (!next) {
      return fail(getError(
          shown, "failed to parse Location header " + quoteText(maskPassword(location)) +
                     ": parse " + quoteText(maskPassword(location)) + ": " + next.error().text));
    }
    // The error names the "Location" value as the server sent it, not the resolved URL.
    if (request >= kMaxRequests) {
      return fail(getError(maskPassword(location), "stopped after 10 redirects"));
    }
    // No Referer from https to http, so that a secure URL does not leak to plain text.
    referer =
        url.scheme == "https" && next->scheme == "http" ? "" : urlText(url, UserInfo::Omitted);
    url = std::move(*next);
    // Leaving the scope drops the redirect's transfer and abandons its body.
  }
}

std::shared_ptr<HttpClient> defaultHttpClient() {
  static const std::shared_ptr<HttpClient> client = HttpClient::make(HttpClient::Mode::Default);
  return client;
}

}  // namespace crdforge
