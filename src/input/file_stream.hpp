// FileStream: a local file opened read-only as an InputStream. Nothing is read at
// open time; a directory opens fine and fails at its first read, as the system reports.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"
#include "input/input_stream.hpp"

namespace crdforge {

class FileStream : public InputStream {
 public:
  FileStream(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  /// Errors read "read NAME: <system message>".
  Result<size_t> read(char* buffer, size_t capacity) override;
  void close() override;

 private:
  int fd_;
  std::string name_;
};

/// Opens `path` for reading only. Errors read "open NAME: <system message>".
Result<std::unique_ptr<InputStream>> openFile(std::string_view path);

}  // namespace crdforge
