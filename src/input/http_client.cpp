// One GET with its redirects, and the body stream that follows. Each request is its own
// easy handle inside the client's multi handle; redirects are followed here, not by
// curl, so that the request count, the "Referer" rule, the scheme checks on every hop
// and the error texts are this tool's.
#include "input/http_client.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "input/content_decoding.hpp"
#include "input/proxy_env.hpp"
#include "input/url.hpp"
#include "text/ascii.hpp"
#include "text/base64.hpp"
#include "text/quote.hpp"

namespace crdforge {

namespace {

constexpr int kMaxRequests = 10;
constexpr long kConnectLimitMs = 30'000;
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
// curl reads 0 as "its own default of 300 s"; "no limit" needs a value beyond any wait.
constexpr long kNoConnectLimitMs = 0x7fffffffL;
// How long one wait for socket activity may last; curl shortens it to its own timers.
constexpr int kPollMs = 1000;
// The least the response must bring in each progress window of waiting, so that a
// server that sends a byte just inside the idle limit cannot hold the input for ever.
constexpr size_t kProgressFloor = 1024;
// Received body bytes that the reader has not taken yet, above which the transfer is
// paused until it has. This, not the compression ratio, bounds what a body holds.
constexpr size_t kPauseAbove = 1024 * 1024;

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

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// A proxy's user name and password never reach an error text: libcurl quotes the
// proxy value in some of its own ("Unsupported proxy scheme for '...'"), and any text
// that shows the user information with another part of the value around it still
// shows it before its "@".
std::string hideProxyCredentials(std::string text, std::string_view proxy) {
  std::string_view info = rawUserInfo(proxy);
  if (info.empty()) return text;
  replaceAll(text, proxy, maskUserInfo(proxy));
  replaceAll(text, std::string(info) + "@",
             info.find(':') == std::string_view::npos ? "***@" : "***:***@");
  return text;
}

std::string durationText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// Sets the options of one handle in turn. The first one that curl refuses is kept as
// the cause, and the ones after it are not tried: a request with a missing option
// would not be the request this tool means to send.
class OptionSetter {
 public:
  OptionSetter(const CurlLibrary& api, CURL* easy) : api_(api), easy_(easy) {}

  template <class Value>
  void operator()(CURLoption option, Value value) {
    // curl reads integer options as long: an int in the variadic call would be read
    // wrongly, and a std::string cannot pass at all.
    static_assert(std::is_pointer_v<Value> || std::is_same_v<Value, long>);
    if (code_ != CURLE_OK) return;
    code_ = api_.curl_easy_setopt(easy_, option, value);
    if (code_ != CURLE_OK) option_ = option;
  }

  /// The cause, for example "cannot set CURLOPT_PATH_AS_IS: An unknown option was
  /// passed in to libcurl"; empty when every option was taken.
  std::string failure() const {
    if (code_ == CURLE_OK) return "";
    const curl_easyoption* known = api_.curl_easy_option_by_id(option_);
    std::string name = known ? std::string("CURLOPT_") + known->name
                             : "option " + std::to_string(static_cast<int>(option_));
    return "cannot set " + name + ": " + api_.curl_easy_strerror(code_);
  }

 private:
  const CurlLibrary& api_;
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
  CURLoption option_ = CURLOPT_LASTENTRY;
};

// Watches the records of a connection being set up. A server that speaks plain HTTP on
// a TLS port answers the ClientHello with a status line, which the record layer sees as
// a record header starting with "HTTP/". Any message before the handshake is finished
// also marks the handshake as running, for its time limit.
void onTlsMessage(int writing, int, int contentType, const void* data, size_t length, SSL* ssl,
                  void* arg) {
  auto* watch = static_cast<HttpClient::TlsWatch*>(arg);
  watch->connected = true;
  if (!writing && contentType == SSL3_RT_HEADER && length >= 5 &&
      std::memcmp(data, "HTTP/", 5) == 0) {
    watch->sawPlainHttp = true;
  }
  if (watch->api->SSL_is_init_finished(ssl)) {
    watch->handshaking = false;
  } else if (!watch->handshaking) {
    watch->handshaking = true;
    watch->handshakeStart = std::chrono::steady_clock::now();
  }
}

CURLcode onSslContext(CURL*, void* context, void* arg) {
  auto* watch = static_cast<HttpClient::TlsWatch*>(arg);
  auto* ssl = static_cast<SSL_CTX*>(context);
  watch->api->SSL_CTX_set_msg_callback(ssl, onTlsMessage);
  // What the SSL_CTX_set_msg_callback_arg macro expands to, through the loaded table.
  watch->api->SSL_CTX_ctrl(ssl, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, watch);
  return CURLE_OK;
}

}  // namespace

// One request on the client's multi handle. It collects the response's status line,
// its "Location" and the body bytes that curl hands over, until its owner takes them.
class Transfer {
 public:
  explicit Transfer(std::shared_ptr<HttpClient> client)
      : client_(std::move(client)),
        api_(*client_->api_),
        idleLimit_(client_->settings_.limits.idle),
        progressWindow_(client_->settings_.limits.progressWindow) {}
  ~Transfer() {
    if (easy_) {
      // Nothing is left to report at this point; the handle goes either way.
      if (added_) (void)api_.curl_multi_remove_handle(client_->multi_, easy_);
      api_.curl_easy_cleanup(easy_);
    }
    api_.curl_slist_free_all(headers_);
    api_.curl_slist_free_all(resolve_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Result<void> start(const Url& url, const std::string& referer);
  /// Drives the transfer until the final response's headers are in or it ended.
  void awaitHeaders() {
    lastActivity_ = lastStep_ = std::chrono::steady_clock::now();
    while (!headersDone_ && !done_) step(true);
  }
  /// Drives the transfer until body bytes are pending or it ended.
  void awaitBody() {
    if (!bodyPending() && paused_) resume();
    lastActivity_ = lastStep_ = std::chrono::steady_clock::now();
    while (!bodyPending() && !done_) step(false);
  }

  bool headersDone() const { return headersDone_; }
  long status() const { return status_; }
  const std::string& location() const { return location_; }
  const std::vector<std::string>& codings() const { return codings_; }
  bool done() const { return done_; }
  bool failed() const { return done_ && result_ != CURLE_OK; }
  std::string cause() const { return hideProxyCredentials(rawCause(), proxy_); }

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
  bool bodyPending() const { return pendingPos_ < pending_.size(); }
  void step(bool forHeaders);
  void resume();
  void finish(CURLcode result) {
    done_ = true;
    result_ = result;
  }
  bool connecting() const;
  std::string rawCause() const;
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  bool checkContentLength(std::string_view value);
  void addCodings(std::string_view value);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int onRequestReady(void* self, char*, char*, int, int);

  std::shared_ptr<HttpClient> client_;
  const CurlLibrary& api_;
  CURL* easy_ = nullptr;
  bool added_ = false;
  curl_slist* headers_ = nullptr;
  curl_slist* resolve_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  bool https_ = false;
  std::string proxy_;  // as handed to curl; "" for none

  long status_ = 0;
  bool headersDone_ = false;
  bool blockStart_ = true;  // the next header line is a status line
  bool haveLocation_ = false;
  std::string location_;
  struct ContentLength {
    uint64_t value;
    std::string text;  // as the server wrote it, for the error
  };
  std::optional<ContentLength> contentLength_;
  std::vector<std::string> codings_;  // Content-Encoding, lower case, "identity" left out
  // Why the response's framing cannot be trusted; the transfer ends with it.
  std::string framingError_;

  // Body bytes received but not yet read: at most kPauseAbove plus one of curl's
  // buffers, since curl is paused beyond that until the reader catches up.
  std::string pending_;
  size_t pendingPos_ = 0;
  bool paused_ = false;

  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  std::string multiError_;

  bool handshakeTimedOut_ = false;
  // The idle clock: the last byte of the response, or the moment the reader began
  // waiting, whichever is later; the time the reader spends elsewhere never counts.
  std::chrono::milliseconds idleLimit_;
  std::chrono::steady_clock::time_point lastActivity_;
  bool requestReady_ = false;
  bool idleTimedOut_ = false;
  // The progress floor: bytes of the response counted against the time the reader has
  // waited since the count began, which starts anew whenever it reaches the floor.
  std::chrono::milliseconds progressWindow_;
  std::chrono::steady_clock::duration waited_{};
  std::chrono::steady_clock::time_point lastStep_;
  size_t progressBytes_ = 0;
  bool tooSlow_ = false;
};

Result<void> Transfer::start(const Url& url, const std::string& referer) {
  easy_ = api_.curl_easy_init();
  if (!easy_) return fail(getError(urlText(url), "cannot create a transfer"));
  https_ = url.scheme == "https";
  client_->tls_ = {};
  client_->tls_.api = &api_;
  const bool verify = client_->mode_ == HttpClient::Mode::Default;

  OptionSetter set(api_, easy_);
  std::string target = requestUrl(url);
  set(CURLOPT_URL, target.c_str());
  set(CURLOPT_PRIVATE, this);
  set(CURLOPT_ERRORBUFFER, errorBuffer_);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // The path goes out as written, "/../" included.
  set(CURLOPT_PATH_AS_IS, 1L);
  // The header is curl's; the decoding is ours (content_decoding.hpp), as the body is
  // read.
  set(CURLOPT_ACCEPT_ENCODING, "gzip");
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  std::string agent = std::string("libcurl/") + api_.curl_version_info(CURLVERSION_NOW)->version;
  set(CURLOPT_USERAGENT, agent.c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_WRITEFUNCTION, onBody);
  set(CURLOPT_WRITEDATA, this);
  set(CURLOPT_HEADERFUNCTION, onHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_SSL_CTX_FUNCTION, onSslContext);
  set(CURLOPT_SSL_CTX_DATA, &client_->tls_);
  set(CURLOPT_PREREQFUNCTION, onRequestReady);
  set(CURLOPT_PREREQDATA, this);

  // curl adds "Accept: */*" on its own; the request carries no Accept header.
  std::vector<std::string> lines{"Accept:"};
  if (url.hasUser) {
    std::string credentials = url.user + ":" + url.password;
    lines.push_back("Authorization: Basic " + encodeBase64(credentials));
  }
  if (!referer.empty()) lines.push_back("Referer: " + referer);
  for (const std::string& line : lines) {
    curl_slist* longer = api_.curl_slist_append(headers_, line.c_str());
    if (!longer) return fail(getError(urlText(url), "cannot build the request headers"));
    headers_ = longer;
  }
  set(CURLOPT_HTTPHEADER, headers_);

  // A loopback host in another spelling connects to the address it means, in both
  // modes, without a name server.
  if (std::string entry = loopbackResolveEntry(url); !entry.empty()) {
    resolve_ = api_.curl_slist_append(nullptr, entry.c_str());
    if (!resolve_) return fail(getError(urlText(url), "cannot build the address list"));
    set(CURLOPT_RESOLVE, resolve_);
  }

  // The proxy is always set explicitly ("" means none), and so is the exception list,
  // so curl never consults the environment itself.
  proxy_ = verify ? proxyFor(url, client_->settings_.proxies) : "";
  set(CURLOPT_PROXY, proxy_.c_str());
  set(CURLOPT_NOPROXY, "");

  if (verify) {
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Each replaces libcurl's own default (the system's bundle, the system's folder).
    const TrustedRoots& roots = client_->settings_.roots;
    if (!roots.file.empty()) set(CURLOPT_CAINFO, roots.file.c_str());
    if (!roots.directory.empty()) set(CURLOPT_CAPATH, roots.directory.c_str());
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, onProgress);
    set(CURLOPT_XFERINFODATA, this);
  } else {
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_CONNECTTIMEOUT_MS, kNoConnectLimitMs);
  }
  if (std::string failure = set.failure(); !failure.empty()) {
    return fail(getError(urlText(url), failure));
  }

  CURLMcode added = api_.curl_multi_add_handle(client_->multi_, easy_);
  if (added != CURLM_OK) return fail(getError(urlText(url), api_.curl_multi_strerror(added)));
  added_ = true;
  return {};
}

// Until the connection stands, the connect limits apply and the idle clock waits: the
// verification-off client keeps the system's own connect limit. The TCP connection is
// up once the TLS layer sends its first record, or once curl is about to send the
// request (a plain connection, or a reused one).
bool Transfer::connecting() const { return !requestReady_ && !client_->tls_.connected; }

int Transfer::onRequestReady(void* self, char*, char*, int, int) {
  static_cast<Transfer*>(self)->requestReady_ = true;
  return CURL_PREREQFUNC_OK;
}

void Transfer::step(bool forHeaders) {
  CURLM* multi = client_->multi_;
  int running = 0;
  CURLMcode code = api_.curl_multi_perform(multi, &running);
  if (code != CURLM_OK) {
    multiError_ = api_.curl_multi_strerror(code);
    finish(CURLE_RECV_ERROR);
    return;
  }
  // Completion messages may belong to other transfers of a shared client: each goes
  // to its own transfer, found through the handle's private pointer.
  int queued = 0;
  while (CURLMsg* message = api_.curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    char* owner = nullptr;
    if (api_.curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner) != CURLE_OK) {
      continue;
    }
    if (auto* transfer = reinterpret_cast<Transfer*>(owner)) transfer->finish(message->data.result);
  }
  auto now = std::chrono::steady_clock::now();
  waited_ += now - lastStep_;
  lastStep_ = now;
  if (connecting()) {
    lastActivity_ = now;
    waited_ = {};
    progressBytes_ = 0;
  }
  if (progressBytes_ >= kProgressFloor) {
    waited_ = {};
    progressBytes_ = 0;
  }
  if (done_ || (forHeaders ? headersDone_ : bodyPending())) return;
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastActivity_);
  auto window = std::chrono::duration_cast<std::chrono::milliseconds>(waited_);
  if (idle >= idleLimit_ || window >= progressWindow_) {
    (idle >= idleLimit_ ? idleTimedOut_ : tooSlow_) = true;
    finish(CURLE_OPERATION_TIMEDOUT);
    return;
  }
  long waitMs =
      std::min({long{kPollMs}, (idleLimit_ - idle).count(), (progressWindow_ - window).count()});
  code = api_.curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
  if (code != CURLM_OK) {
    multiError_ = api_.curl_multi_strerror(code);
    finish(CURLE_RECV_ERROR);
  }
}

void Transfer::resume() {
  paused_ = false;
  // curl hands over what it kept back from within this call, which may pause again.
  if (CURLcode code = api_.curl_easy_pause(easy_, CURLPAUSE_CONT); code != CURLE_OK) {
    finish(code);
  }
}

std::string Transfer::rawCause() const {
  if (!framingError_.empty()) return framingError_;
  if (handshakeTimedOut_) return "TLS handshake timeout";
  if (idleTimedOut_) return "no data from the server for " + durationText(idleLimit_);
  if (tooSlow_) {
    return "fewer than " + std::to_string(kProgressFloor) + " bytes from the server in " +
           durationText(progressWindow_);
  }
  if (!multiError_.empty()) return multiError_;
  if (https_ && !headersDone_ && client_->tls_.sawPlainHttp) {
    return "http: server gave HTTP response to HTTPS client";
  }
  std::string_view text = trimSpace(errorBuffer_);
  if (!text.empty()) return std::string(text);
  return api_.curl_easy_strerror(result_);
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  t->lastActivity_ = std::chrono::steady_clock::now();
  // The bytes stay with curl, which offers them again after resume(): at most one
  // network read, as they are still compressed.
  if (t->pending_.size() - t->pendingPos_ >= kPauseAbove) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // No exception may cross curl's C frames; a short count makes curl fail the transfer.
  try {
    t->pending_.append(data, size * count);
  } catch (...) {
    return 0;
  }
  t->progressBytes_ += size * count;
  return size * count;
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  t->lastActivity_ = std::chrono::steady_clock::now();
  t->progressBytes_ += size * count;
  std::string_view line(data, size * count);
  if (t->headersDone_) return line.size();  // trailers after the body
  if (t->blockStart_) {
    // A new header block, opened by its status line: an informational response or the
    // final one.
    t->blockStart_ = false;
    t->haveLocation_ = false;
    t->location_.clear();
    t->contentLength_.reset();
    t->codings_.clear();
  } else if (trimSpace(line).empty()) {
    // The status as curl read it from the block's status line, so that this code and
    // curl never disagree on which block is the final one.
    t->blockStart_ = true;
    long status = 0;
    if (t->api_.curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
      return 0;
    }
    t->status_ = status;
    if (t->status_ >= 200) t->headersDone_ = true;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view name = trimSpace(line.substr(0, colon));
    std::string_view value = trimSpace(line.substr(colon + 1));
    try {
      // The first "Location" counts, as with any single-valued header.
      if (!t->haveLocation_ && equalsIgnoringAsciiCase(name, "location")) {
        t->haveLocation_ = true;
        t->location_ = std::string(value);
      } else if (equalsIgnoringAsciiCase(name, "content-length") && !t->checkContentLength(value)) {
        return 0;
      } else if (equalsIgnoringAsciiCase(name, "content-encoding")) {
        t->addCodings(value);
      }
    } catch (...) {
      return 0;
    }
  }
  return line.size();
}

// Content-Encoding lists the codings in the order they were applied, in one field or
// several.
void Transfer::addCodings(std::string_view value) {
  for (;;) {
    size_t comma = value.find(',');
    std::string coding = lowerAscii(trimSpace(value.substr(0, comma)));
    if (!coding.empty() && coding != "identity") codings_.push_back(std::move(coding));
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

// RFC 9112 section 6.3: a Content-Length that is not one decimal number makes the
// framing unknowable, and the response is an error, never a body cut at one of the
// values. Repeating the same number, in one field as a list or in several fields, is
// allowed (RFC 9110 section 8.6).
bool Transfer::checkContentLength(std::string_view value) {
  for (;;) {
    size_t comma = value.find(',');
    std::string_view element = trimSpace(value.substr(0, comma));
    uint64_t length = 0;
    // 18 digits stay below 2^63, the most a length can be for curl.
    bool valid = !element.empty() && element.size() <= 18;
    for (char c : element) {
      if (c < '0' || c > '9') {
        valid = false;
        break;
      }
      length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!valid) {
      // libcurl's own text for the values it refuses itself ("abc", "-1").
      framingError_ = "Invalid Content-Length: value";
      return false;
    }
    if (contentLength_ && contentLength_->value != length) {
      framingError_ = "http: conflicting Content-Length values " + quoteText(contentLength_->text) +
                      " and " + quoteText(element);
      return false;
    }
    if (!contentLength_) contentLength_ = ContentLength{length, std::string(element)};
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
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

std::shared_ptr<HttpClient> HttpClient::make(Mode mode, HttpSettings settings) {
  return std::make_shared<HttpClient>(mode, std::move(settings));
}

HttpClient::HttpClient(Mode mode, HttpSettings settings)
    : mode_(mode), settings_(std::move(settings)) {}

HttpClient::~HttpClient() {
  if (multi_) (void)api_->curl_multi_cleanup(multi_);
}

Result<void> HttpClient::ready() {
  if (multi_) return {};
  auto api = curlLibrary();
  if (!api) return std::unexpected(api.error());
  api_ = *api;
  multi_ = api_->curl_multi_init();
  if (!multi_) return fail("cannot create an HTTP client");
  return {};
}

Result<HttpResponse> HttpClient::get(std::string_view text) {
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
    if (auto loaded = ready(); !loaded) return fail(getError(shown, loaded.error().text));

    auto transfer = std::make_unique<Transfer>(shared_from_this());
    auto started = transfer->start(url, referer);
    if (!started) return std::unexpected(std::move(started.error()));
    transfer->awaitHeaders();
    if (!transfer->headersDone()) return fail(getError(shown, transfer->cause()));

    if (!isRedirect(transfer->status()) || transfer->location().empty()) {
      std::vector<std::string> codings = transfer->codings();
      return HttpResponse{
          transfer->status(),
          decodeContent(std::make_unique<HttpBodyStream>(std::move(transfer)), codings, *api_)};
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

}  // namespace crdforge
