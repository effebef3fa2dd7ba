#include "cli/key_input.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/stop_signals.h"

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

// The stop signals as a descriptor: they stay blocked while the terminal
// is read, so that an interrupt ends the reading here, where echo is put
// back, instead of ending the program with echo off.
class SignalDescriptor {
  public:
    SignalDescriptor() {
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGHUP);
        fd_ = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    }
    ~SignalDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    SignalDescriptor(const SignalDescriptor&) = delete;
    SignalDescriptor& operator=(const SignalDescriptor&) = delete;
    [[nodiscard]] int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

// Echo off on the terminal for as long as it lives; the line end still
// shows, so that the next prompt starts on a line of its own.
class HiddenInput {
  public:
    explicit HiddenInput(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) == 0) {
            termios hidden = saved_;
            hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            hidden.c_lflag |= ECHONL;
            restore_ = ::tcsetattr(fd_, TCSAFLUSH, &hidden) == 0;
        }
    }
    ~HiddenInput() {
        if (restore_) {
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
        }
    }
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;
    [[nodiscard]] bool hidden() const { return restore_; }

  private:
    int fd_;
    termios saved_{};
    bool restore_ = false;
};

enum class LineRead { Read, TooLong, Cancelled, Failed };

// One line of the terminal into `buffer`, without its line end; a longer
// line is read to its end and refused. An interrupt or the end of input
// before any byte cancels.
template <std::size_t N>
LineRead ReadHiddenLine(int fd, int stopSignals, SecretBuffer<N>& buffer, std::size_t& length) {
    length = 0;
    bool tooLong = false;
    for (;;) {
        std::array<pollfd, 2> ready{pollfd{fd, POLLIN, 0}, pollfd{stopSignals, POLLIN, 0}};
        if (::poll(ready.data(), ready.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LineRead::Failed;
        }
        if ((ready[1].revents & POLLIN) != 0) {
            return LineRead::Cancelled;
        }
        char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got < 0) {
            return LineRead::Failed;
        }
        if (got == 0 && length == 0 && !tooLong) {
            return LineRead::Cancelled;
        }
        if (got == 0 || byte == '\n') {
            break;
        }
        if (length == N - 1) {
            tooLong = true;
            continue;
        }
        buffer.bytes[length++] = byte;
    }
    if (tooLong) {
        return LineRead::TooLong;
    }
    if (length > 0 && buffer.bytes[length - 1] == '\r') {
        --length;
    }
    return LineRead::Read;
}

void Prompt(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

KeyInput ReadKeyFromTerminal() {
    const SignalDescriptor stopSignals;
    if (stopSignals.fd() < 0) {
        return {KeyInput::Status::Failed, {}};
    }
    const HiddenInput hidden(STDIN_FILENO);
    if (!hidden.hidden()) {
        return {KeyInput::Status::Failed, {}};
    }
    SecretBuffer<kMaxKeyBytes + 1> first;
    SecretBuffer<kMaxKeyBytes + 1> second;
    std::size_t firstLength = 0;
    std::size_t secondLength = 0;
    const auto status = [](LineRead read) {
        switch (read) {
            case LineRead::Read:
                break;
            case LineRead::TooLong:
                return KeyInput::Status::TooLong;
            case LineRead::Cancelled:
                // After the interrupt, the message starts a line of its own.
                std::fputc('\n', stderr);
                return KeyInput::Status::Cancelled;
            case LineRead::Failed:
                return KeyInput::Status::Failed;
        }
        return KeyInput::Status::Read;
    };
    Prompt("Discovery key: ");
    if (const KeyInput::Status read =
            status(ReadHiddenLine(STDIN_FILENO, stopSignals.fd(), first, firstLength));
        read != KeyInput::Status::Read) {
        return {read, {}};
    }
    if (firstLength == 0) {
        return {KeyInput::Status::Read, {}};  // refused as empty, once
    }
    Prompt("Discovery key again: ");
    if (const KeyInput::Status read =
            status(ReadHiddenLine(STDIN_FILENO, stopSignals.fd(), second, secondLength));
        read != KeyInput::Status::Read) {
        return {read == KeyInput::Status::TooLong ? KeyInput::Status::NotConfirmed : read, {}};
    }
    if (firstLength != secondLength ||
        CRYPTO_memcmp(first.bytes.data(), second.bytes.data(), firstLength) != 0) {
        return {KeyInput::Status::NotConfirmed, {}};
    }
    return {KeyInput::Status::Read,
            QString::fromLocal8Bit(first.bytes.data(), static_cast<qsizetype>(firstLength))};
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
    // Nothing to put back: the stop stopSignals end the program as usual.
    UnblockStopSignals();
    return ReadKeyLine(STDIN_FILENO);
}

}  // namespace quillscan::cli
