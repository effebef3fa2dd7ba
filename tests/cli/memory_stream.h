// A stdio stream whose bytes a test can read, for what quillscan-cli writes
// to standard output and standard error.
#pragma once

#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillscan::test {

class MemoryStream {
  public:
    MemoryStream() : stream_(::open_memstream(&data_, &size_)) {}
    ~MemoryStream() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    [[nodiscard]] std::FILE* stream() const { return stream_; }
    [[nodiscard]] std::string text() {
        std::fflush(stream_);
        return {data_, size_};
    }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

}  // namespace quillscan::test
