// Streams of the update library: what it reads downloads and installed files
// through, and how it asks for an address.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace velk::update {

// A stream read from start to end; closed when dropped.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `buf.size()` bytes; 0 only at the end.
  virtual base::Result<size_t> Read(std::span<char> buf) = 0;
};

// Random access to a file of known size.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to `buf.size()` bytes at `offset`; fewer only where the file ends.
  virtual base::Result<size_t> ReadAt(std::span<char> buf, int64_t offset) = 0;
};

// Where output goes.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Error Write(std::string_view data) = 0;
};

// Gets an address (an HTTP GET): the open body on success.
using Getter = std::function<base::Result<std::unique_ptr<Reader>>(const base::Context&, const std::string&)>;

// A ReaderAt over a file descriptor it does not own.
class FdReaderAt : public ReaderAt {
 public:
  explicit FdReaderAt(int fd) : fd_(fd) {}
  base::Result<size_t> ReadAt(std::span<char> buf, int64_t offset) override;

 private:
  int fd_;
};

// A Reader over bytes held by the caller, from start to end.
class BytesReader : public Reader {
 public:
  explicit BytesReader(std::string_view data) : data_(data) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    const size_t n = std::min(buf.size(), data_.size() - at_);
    data_.copy(buf.data(), n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string_view data_;
  size_t at_ = 0;
};

// A ReaderAt over bytes held by the caller.
class BytesReaderAt : public ReaderAt {
 public:
  explicit BytesReaderAt(std::string_view data) : data_(data) {}
  base::Result<size_t> ReadAt(std::span<char> buf, int64_t offset) override;

 private:
  std::string_view data_;
};

// A Writer that appends to a string.
class StringWriter : public Writer {
 public:
  base::Error Write(std::string_view data) override {
    out.append(data);
    return {};
  }
  std::string out;
};

}  // namespace velk::update
