#include "cli/key_input.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace quillscan::cli {

namespace {

// Wipes the key's bytes however the reading ends.
template <std::size_t N>
struct SecretBuffer {
    std::array<char, N> bytes{};
    SecretBuffer() = default;
    ~SecretBuffer() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
};

KeyInput ReadKeyFromTerminal() {
    // OpenSSL's prompt turns echo off on the controlling terminal and puts it
    // back also when the reading is interrupted (Ctrl-C gives -2).
    SecretBuffer<kMaxKeyBytes + 1> buffer;
    const int result = EVP_read_pw_string_min(buffer.bytes.data(), 0, kMaxKeyBytes,
                                              "Discovery key: ", /*verify=*/1);
    // A mismatch or an overlong key leaves an error queued; the caller says
    // it in words.
    ERR_clear_error();
    if (result == -2) {
        return {KeyInput::Status::Cancelled, {}};
    }
    if (result != 0) {
        return {KeyInput::Status::NotConfirmed, {}};
    }
    return {KeyInput::Status::Read, QString::fromLocal8Bit(buffer.bytes.data())};
}

}  // namespace

KeyInput ReadKeyLine(int fd) {
    SecretBuffer<kMaxKeyBytes + 1> buffer;
    std::size_t length = 0;
    for (;;) {
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return {KeyInput::Status::Failed, {}};
        }
        if (got == 0 || byte == '\n') {
            break;
        }
        if (length == kMaxKeyBytes) {
            return {KeyInput::Status::TooLong, {}};
        }
        buffer.bytes[length++] = byte;
    }
    if (length > 0 && buffer.bytes[length - 1] == '\r') {
        --length;
    }
    return {KeyInput::Status::Read,
            QString::fromLocal8Bit(buffer.bytes.data(), static_cast<qsizetype>(length))};
}

KeyInput ReadKeyToStore() {
    if (::isatty(STDIN_FILENO) == 1) {
        return ReadKeyFromTerminal();
    }
    return ReadKeyLine(STDIN_FILENO);
}

}  // namespace quillscan::cli
