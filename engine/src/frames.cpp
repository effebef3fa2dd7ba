#include "quillscan/frames.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillscan {

namespace {

constexpr std::size_t kKeySize = 16;

// Copies a text range into a field and zeroes the rest of the field, so that
// the field ends with a zero byte. Every byte of the field is written exactly
// once, which lets the compiler drop the record's own zero-filling: that
// costs more than all five copies together.
template <FrameRange Range, std::size_t N>
void CopyText(const Frame& frame, std::array<char, N>& field) {
    static_assert(Range.length < N && Range.end() <= kFrameSize);
    std::memcpy(field.data(), frame.data() + Range.offset, Range.length);
    std::memset(field.data() + Range.length, 0, N - Range.length);
}

}  // namespace

void ReplyKeySchedule::ContextDeleter::operator()(evp_cipher_ctx_st* context) const noexcept {
    EVP_CIPHER_CTX_free(context);
}

ReplyKeySchedule::ReplyKeySchedule() = default;
ReplyKeySchedule::~ReplyKeySchedule() = default;
// The moved-from schedule keeps no key: its context has gone with the move.
ReplyKeySchedule::ReplyKeySchedule(ReplyKeySchedule&& other) noexcept
    : context_(std::move(other.context_)), ready_(std::exchange(other.ready_, false)) {}

ReplyKeySchedule& ReplyKeySchedule::operator=(ReplyKeySchedule&& other) noexcept {
    if (this != &other) {
        context_ = std::move(other.context_);
        ready_ = std::exchange(other.ready_, false);
    }
    return *this;
}

int PrepareReplyKey(ReplyKeySchedule& replyKeySchedule,
                    std::optional<std::string_view> discoveryKey) {
    replyKeySchedule.ready_ = false;
    if (!discoveryKey) {
        return 1;
    }
    // The key is the text's first 16 bytes; a text ends at a zero byte.
    std::array<unsigned char, kKeySize> keyMaterial{};
    const std::string_view text = discoveryKey->substr(0, discoveryKey->find('\0'));
    std::memcpy(keyMaterial.data(), text.data(), std::min(text.size(), kKeySize));

    if (!replyKeySchedule.context_) {
        replyKeySchedule.context_.reset(EVP_CIPHER_CTX_new());
        if (!replyKeySchedule.context_) {
            return 1;
        }
    }
    EVP_CIPHER_CTX* context = replyKeySchedule.context_.get();
    const bool ok =
        EVP_DecryptInit_ex(context, EVP_aes_128_ecb(), nullptr, keyMaterial.data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1;
    OPENSSL_cleanse(keyMaterial.data(), keyMaterial.size());
    if (!ok) {
        return 1;
    }
    replyKeySchedule.ready_ = true;
    return 0;
}

int CopyReplyKey(const ReplyKeySchedule& from, ReplyKeySchedule& to) {
    to.ready_ = false;
    if (!from.ready()) {
        return 1;
    }
    if (!to.context_) {
        to.context_.reset(EVP_CIPHER_CTX_new());
        if (!to.context_) {
            return 1;
        }
    }
    if (EVP_CIPHER_CTX_copy(to.context_.get(), from.context_.get()) != 1) {
        return 1;
    }
    to.ready_ = true;
    return 0;
}

bool IsDiscoveryReply(const Frame& workingCopy) {
    const unsigned sum = unsigned{workingCopy[kMessageCodeRange.offset]} +
                         unsigned{workingCopy[kMessageCodeRange.offset + 1]};
    return sum == kReplyMessageCodeSum;
}

void DecryptReplyBody(ReplyKeySchedule& replyKeySchedule, Frame& workingCopy) {
    if (!replyKeySchedule.ready()) {
        // No key was made, or it was moved away: there is nothing to decrypt
        // with, and the body is left as it came.
        return;
    }
    // The body is eleven whole blocks and a last chunk of ten bytes, which is
    // decrypted as a block padded with six zero bytes. ECB treats every block
    // on its own, so all twelve go through one call, in place (OpenSSL allows
    // the output to be exactly the input): the six bytes after the body are
    // set aside and zeroed for the call, then put back. One call instead of
    // twelve saves the cipher's fixed cost per call, which is most of the
    // time at this size.
    constexpr std::size_t kPadding = kReplyBlockSize - kReplyBodyLength % kReplyBlockSize;
    constexpr std::size_t kPaddedLength = kReplyBodyLength + kPadding;
    static_assert(kPadding == 6 && kPaddedLength == 192 &&
                  kReplyBodyOffset + kPaddedLength <= kFrameSize);

    unsigned char* body = workingCopy.data() + kReplyBodyOffset;
    unsigned char* after = body + kReplyBodyLength;
    std::array<unsigned char, kPadding> setAside;
    std::memcpy(setAside.data(), after, kPadding);
    std::memset(after, 0, kPadding);

    int written = 0;
    EVP_DecryptUpdate(replyKeySchedule.context_.get(), body, &written, body,
                      static_cast<int>(kPaddedLength));

    std::memcpy(after, setAside.data(), kPadding);
}

DeviceRecord DecodeDiscoveryReply(ReplyKeySchedule& replyKeySchedule, Frame& workingCopy) {
    DecryptReplyBody(replyKeySchedule, workingCopy);
    DeviceRecord record;
    CopyText<kIpTextRange>(workingCopy, record.ip);
    CopyText<kMacTextRange>(workingCopy, record.mac);
    CopyText<kDeviceTypeTextRange>(workingCopy, record.deviceType);
    CopyText<kOsVersionTextRange>(workingCopy, record.osVersion);
    CopyText<kSerialNumberTextRange>(workingCopy, record.serialNumber);
    return record;
}

}  // namespace quillscan
