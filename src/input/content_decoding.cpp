#include "input/content_decoding.hpp"

#include <algorithm>
#include <climits>

#include "text/quote.hpp"

namespace crdforge {

namespace {

// The prefix libcurl's own decoding gave these errors, kept for them.
constexpr const char* kDecodingError = "Error while processing content unencoding: ";

// One layer: inflates what the stream below it gives. zlib detects whether the data is
// in the gzip or the zlib format, as a "deflate" body is sent either way.
class InflatingStream : public InputStream {
 public:
  InflatingStream(std::unique_ptr<InputStream> source, const CurlLibrary& api)
      : source_(std::move(source)), api_(api) {
    // 15 bits of window, +32: either format, told apart by its header.
    if (api_.inflateInit2_(&z_, 15 + 32, ZLIB_VERSION, static_cast<int>(sizeof z_)) == Z_OK) {
      ready_ = true;
    } else {
      error_ = std::string(kDecodingError) + "cannot start inflating";
    }
  }
  ~InflatingStream() override { close(); }

  Result<size_t> read(char* buffer, size_t capacity) override {
    if (!source_) return fail("read on closed response body");
    if (!error_.empty()) return fail(error_);
    if (capacity == 0) return size_t{0};
    for (;;) {
      if (z_.avail_in == 0 && !sourceEnded_) {
        auto n = source_->read(input_, sizeof input_);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) {
          sourceEnded_ = true;
        } else {
          z_.next_in = reinterpret_cast<Bytef*>(input_);
          z_.avail_in = static_cast<uInt>(*n);
          sawInput_ = true;
        }
      }
      if (z_.avail_in == 0 && sourceEnded_) {
        // An empty body is no compressed data at all (a 204, a 304): the end.
        if (!sawInput_ || memberEnded_) return size_t{0};
        return failWith("the body ends inside its compressed data");
      }
      if (memberEnded_) {
        // More after a finished member: gzip allows members one after the other.
        api_.inflateReset(&z_);
        memberEnded_ = false;
      }
      z_.next_out = reinterpret_cast<Bytef*>(buffer);
      z_.avail_out = static_cast<uInt>(std::min<size_t>(capacity, UINT_MAX));
      int status = api_.inflate(&z_, Z_NO_FLUSH);
      size_t produced = std::min<size_t>(capacity, UINT_MAX) - z_.avail_out;
      if (status == Z_STREAM_END) {
        memberEnded_ = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return failWith(z_.msg ? z_.msg : "inflate failed");
      }
      if (produced > 0) return produced;
    }
  }

  void close() override {
    if (ready_) api_.inflateEnd(&z_);
    ready_ = false;
    if (source_) source_->close();
    source_.reset();
  }

 private:
  Result<size_t> failWith(const std::string& cause) {
    error_ = kDecodingError + cause;
    return fail(error_);
  }

  std::unique_ptr<InputStream> source_;
  const CurlLibrary& api_;
  z_stream z_{};
  bool ready_ = false;
  char input_[16384];
  bool sourceEnded_ = false;
  bool sawInput_ = false;
  bool memberEnded_ = false;
  std::string error_;
};

// A body this client cannot decode: its first read is the error.
class RefusedStream : public InputStream {
 public:
  RefusedStream(std::unique_ptr<InputStream> source, std::string error)
      : source_(std::move(source)), error_(std::move(error)) {}
  ~RefusedStream() override { close(); }
  Result<size_t> read(char*, size_t) override { return fail(error_); }
  void close() override {
    if (source_) source_->close();
    source_.reset();
  }

 private:
  std::unique_ptr<InputStream> source_;
  std::string error_;
};

}  // namespace

std::unique_ptr<InputStream> decodeContent(std::unique_ptr<InputStream> raw,
                                           const std::vector<std::string>& codings,
                                           const CurlLibrary& api) {
  if (codings.size() > kMaxContentCodings) {
    return std::make_unique<RefusedStream>(
        std::move(raw), "unsupported Content-Encoding: " + std::to_string(codings.size()) +
                            " codings, at most " + std::to_string(kMaxContentCodings));
  }
  for (const std::string& coding : codings) {
    if (coding != "gzip" && coding != "x-gzip" && coding != "deflate") {
      return std::make_unique<RefusedStream>(std::move(raw),
                                             "unsupported Content-Encoding " + quoteText(coding));
    }
  }
  // The coding applied last is undone first.
  std::unique_ptr<InputStream> body = std::move(raw);
  for (size_t i = codings.size(); i-- > 0;) {
    body = std::make_unique<InflatingStream>(std::move(body), api);
  }
  return body;
}

}  // namespace crdforge
