// The two frames of the discovery protocol (raw Ethernet II, EtherType
// 0x8888) and the operations around them: building the request, making the
// reply key, recognising a reply, decrypting its body and decoding it. The
// frames' layout (kFrameSize, kReplyBodyOffset, Frame, HardwareAddress and the
// rest) is in frame_layout.h, which this includes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillscan/device_record.h"
#include "quillscan/frame_layout.h"

struct evp_cipher_ctx_st;

namespace quillscan {

// The prepared AES-128 decryption state for reply bodies. Made anew at the
// start of every scan, then only read by the capture worker. Move-only; the
// cipher context is released with the object. A schedule that has been moved
// from holds no cipher context and is not ready until prepared again.
class ReplyKeySchedule {
  public:
    ReplyKeySchedule();
    ~ReplyKeySchedule();
    ReplyKeySchedule(ReplyKeySchedule&&) noexcept;
    ReplyKeySchedule& operator=(ReplyKeySchedule&&) noexcept;
    ReplyKeySchedule(const ReplyKeySchedule&) = delete;
    ReplyKeySchedule& operator=(const ReplyKeySchedule&) = delete;

    // True once a PrepareReplyKey has succeeded on it, until it is moved
    // from or a later PrepareReplyKey fails.
    [[nodiscard]] bool ready() const { return ready_ && context_ != nullptr; }

  private:
    friend int PrepareReplyKey(ReplyKeySchedule& replyKeySchedule,
                               std::optional<std::string_view> discoveryKey);
    friend void DecryptReplyBody(ReplyKeySchedule& replyKeySchedule, Frame& workingCopy);
    friend int CopyReplyKey(const ReplyKeySchedule& from, ReplyKeySchedule& to);

    struct ContextDeleter {
        void operator()(evp_cipher_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_cipher_ctx_st, ContextDeleter> context_;
    bool ready_ = false;
};

// The capture filter text: "ether proto 0x8888 ".
[[nodiscard]] std::string CaptureFilterText();

// The 256-byte discovery request: broadcast destination, the adapter's
// address with flag "T" (or the placeholder 02:02:02:02:02:02 with "F"),
// EtherType 0x8888, "PBX", message code 00 05, and zeros.
[[nodiscard]] Frame BuildDiscoveryRequest(
    const std::optional<HardwareAddress>& localHardwareAddress);

// Makes `replyKeySchedule` from the discovery key: its first 16 bytes,
// zero-filled. Returns 0 on success; nonzero when no key is set (absent) or
// the cipher cannot be set up, and then the schedule is not ready.
int PrepareReplyKey(ReplyKeySchedule& replyKeySchedule,
                    std::optional<std::string_view> discoveryKey);

// Makes `to` a schedule of the same key as `from`, which must be ready, so
// that two capture workers decrypt at once without sharing a cipher context
// and without the key being kept. 0 on success; nonzero when `from` is not
// ready or the copy fails, and then `to` is not ready.
int CopyReplyKey(const ReplyKeySchedule& from, ReplyKeySchedule& to);

// True when the message code bytes 18 and 19 add up to 6.
[[nodiscard]] bool IsDiscoveryReply(const Frame& workingCopy);

// Decrypts bytes 20..205 in place, block by block (AES-128-ECB); the last
// chunk of ten bytes is decrypted as a block padded with six zero bytes, of
// whose result ten bytes are written back. Allocates nothing. With a schedule
// that is not ready() there is no key to decrypt with: the working copy is
// left exactly as it is.
void DecryptReplyBody(ReplyKeySchedule& replyKeySchedule, Frame& workingCopy);

// Decrypts the body of a working copy that passed IsDiscoveryReply and
// copies its five texts into a new record; every field stays terminated.
// With a schedule that is not ready() the texts are copied as they came, still
// encrypted; callers that list devices check ready() first, as
// HandleDiscoveryFrame does.
[[nodiscard]] DeviceRecord DecodeDiscoveryReply(ReplyKeySchedule& replyKeySchedule,
                                                Frame& workingCopy);

}  // namespace quillscan
