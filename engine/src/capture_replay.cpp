/*
 * Replays a recorded Ethernet capture into a device table: each frame with the discovery EtherType
 * goes to HandleDiscoveryFrame along with the name of the interface it was heard on. Two readers
 * go over the same file in step: libpcap supplies the frames, and InterfaceNameWalker the
 * interface of each one. Losing the walker costs only the names, while an error from libpcap ends
 * the replay with the frames read so far. The key schedule must be ready beforehand, or nothing is
 * read. The outcome travels back in a CaptureReplayResult, which DescribeCaptureReplay turns into
 * a sentence for the user.
 */
#include "quillscan/capture_replay.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quillscan/capture_link.h"
#include "quillscan/pcap_resources.h"
#include "quillscan/unique_fd.h"

namespace quillscan {

namespace {

// libpcap hands out each packet's bytes and times but not the interface block
// it belongs to. This walks the same file's pcapng blocks beside it, one
// packet block per packet that libpcap returns, to learn each packet's
// interface and so its if_name. It reads with pread, so it never moves the
// file position that libpcap reads from. Anything it cannot follow ends the
// naming, never the reading.
class InterfaceNameWalker {
  public:
    struct Packet {
        // Points into names_, so it must be used before the next call of Next(), which may clear
        // or grow that vector.
        std::string_view name;  // empty when its interface block names none
        // Has no value for a simple packet block, which does not record a captured length; Replay
        // then has nothing to compare.
        std::optional<std::uint32_t> capturedLength;
    };

    // The section header's type reads the same in both byte orders, so this test works before the
    // order is known. A classic pcap file fails it, and a pipe fails the pread, so both are
    // replayed without names. offset_ stays 0, and Next() reads this first block again in full.
    explicit InterfaceNameWalker(int fd) : fd_(fd) {
        std::array<std::uint8_t, 4> type{};
        following_ = ReadAt(0, type) && Load32(type.data()) == kSectionHeaderBlock;
    }

    [[nodiscard]] bool following() const { return following_; }
    void GiveUp() { following_ = false; }

    // The interface of the next packet block, or nullopt once it cannot tell.
    std::optional<Packet> Next() {
        while (following_) {
            std::array<std::uint8_t, 8> header{};
            if (!ReadAt(offset_, header)) {
                return Stop();
            }
            const std::uint32_t type = Load32(header.data());
            if (type == kSectionHeaderBlock && !StartSection()) {
                return Stop();
            }
            // Loaded only after StartSection, which may just have changed the byte order. The type
            // above could be loaded earlier because a section header's type is the same either way
            // round.
            const std::uint32_t length = Load32(header.data() + 4);
            // Twelve bytes are the type and the length at both ends of a block. The lower bound
            // also makes each turn of the loop advance, and keeps `length - 12` in ReadInterface
            // from wrapping below zero.
            if (length < 12 || length % 4 != 0 || length > kLongestBlock) {
                return Stop();
            }
            const std::uint64_t block = offset_;
            // Advanced before the block is looked at, so that returning a packet leaves offset_ at
            // the block after it.
            offset_ += length;
            switch (type) {
                case kInterfaceDescriptionBlock:
                    if (!ReadInterface(block, length)) {
                        return Stop();
                    }
                    break;
                case kEnhancedPacketBlock:
                case kObsoletePacketBlock: {
                    std::array<std::uint8_t, 16> fields{};
                    // Eight bytes of block header and twenty of fixed fields. The sixteen read
                    // here end with the captured length, which sits at byte 12 in both kinds of
                    // packet block.
                    if (length < 8 + 20 || !ReadAt(block + 8, fields)) {
                        return Stop();
                    }
                    // The obsolete block holds a 16-bit interface id and a drop count.
                    const std::uint32_t interfaceId = type == kEnhancedPacketBlock
                                                          ? Load32(fields.data())
                                                          : Load16(fields.data());
                    return PacketOn(interfaceId, Load32(fields.data() + 12));
                }
                case kSimplePacketBlock:
                    // A simple packet block carries no interface id; the format assigns it to the
                    // section's first interface.
                    return PacketOn(0, std::nullopt);
                default:
                    break;  // statistics, name resolution, comments, custom blocks
            }
        }
        return std::nullopt;
    }

  private:
    static constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
    static constexpr std::uint32_t kInterfaceDescriptionBlock = 1;
    static constexpr std::uint32_t kObsoletePacketBlock = 2;
    static constexpr std::uint32_t kSimplePacketBlock = 3;
    static constexpr std::uint32_t kEnhancedPacketBlock = 6;
    static constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
    static constexpr std::uint32_t kSwappedByteOrderMagic = 0x4D3C2B1A;
    static constexpr std::uint16_t kInterfaceNameOption = 2;
    // libpcap refuses larger blocks too.
    static constexpr std::uint32_t kLongestBlock = 16U << 20;
    // An interface block's options are read up to this length; a name is
    // among the first of them in every writer's files.
    static constexpr std::size_t kLongestInterfaceOptions = 64U << 10;

    // Stopping is final: following_ is never set again after the constructor, so each later call
    // of Next() returns nullopt without reading.
    std::optional<Packet> Stop() {
        following_ = false;
        return std::nullopt;
    }

    std::optional<Packet> PacketOn(std::uint32_t interfaceId,
                                   std::optional<std::uint32_t> capturedLength) {
        // A packet may name only an interface already described in its own section.
        if (interfaceId >= names_.size()) {
            return Stop();
        }
        return Packet{names_[interfaceId], capturedLength};
    }

    template <std::size_t N>
    bool ReadAt(std::uint64_t at, std::array<std::uint8_t, N>& out) const {
        return ReadAt(at, std::span<std::uint8_t>(out));
    }
    // Fills the whole span or returns false; short reads are continued, and the end of the file
    // counts as failure. An empty span succeeds without a read, which is the case of an interface
    // block without options.
    bool ReadAt(std::uint64_t at, std::span<std::uint8_t> out) const {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t got =
                ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

    // swapped_ is relative to this machine's byte order, not to little or big endian. The memcpy
    // allows for bytes at any alignment.
    [[nodiscard]] std::uint32_t Load32(const std::uint8_t* bytes) const {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return swapped_ ? __builtin_bswap32(value) : value;
    }
    [[nodiscard]] std::uint16_t Load16(const std::uint8_t* bytes) const {
        std::uint16_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return swapped_ ? __builtin_bswap16(value) : value;
    }

    // A new section: its byte order, and interface ids that count from 0 again.
    bool StartSection() {
        std::array<std::uint8_t, 4> magic{};
        if (!ReadAt(offset_ + 8, magic)) {
            return false;
        }
        // Compared as raw bytes in this machine's order: Load32 would apply the order of the
        // section before.
        std::uint32_t value = 0;
        std::memcpy(&value, magic.data(), sizeof value);
        if (value != kByteOrderMagic && value != kSwappedByteOrderMagic) {
            return false;
        }
        swapped_ = value == kSwappedByteOrderMagic;
        names_.clear();
        return true;
    }

    bool ReadInterface(std::uint64_t block, std::uint32_t length) {
        // Link type, reserved, snapshot length; then the options.
        constexpr std::size_t kFixed = 8;
        // What lies between the eight-byte block header and the repeated length at the end.
        const std::size_t body = length - 12;
        if (body < kFixed) {
            return false;
        }
        // Bounds the allocation, whatever length the block claims. Options cut off here end the
        // loop below like damaged ones.
        std::vector<std::uint8_t> options(std::min(body - kFixed, kLongestInterfaceOptions));
        if (!ReadAt(block + 8 + kFixed, options)) {
            return false;
        }
        std::string name;
        for (std::size_t at = 0; at + 4 <= options.size();) {
            const std::uint16_t code = Load16(options.data() + at);
            const std::uint16_t size = Load16(options.data() + at + 2);
            at += 4;
            // The loop's condition guarantees that `at` is still within the options after the step
            // of four, so this subtraction cannot wrap.
            if (code == 0 || size > options.size() - at) {
                break;  // the end of the options, or a damaged one
            }
            if (code == kInterfaceNameOption) {
                const std::string_view text(reinterpret_cast<const char*>(options.data() + at),
                                            size);
                name = text.substr(0, text.find('\0'));
                break;
            }
            // Values are padded to a multiple of four: a size of 5 advances by 8, and a size of 8
            // also by 8. This may step past the end, which the loop's condition catches.
            at += (std::size_t{size} + 3) & ~std::size_t{3};
        }
        // Added even when empty, because an interface's id is its position in names_.
        names_.push_back(std::move(name));
        return true;
    }

    // Borrowed from the caller and never closed here.
    int fd_;
    bool following_ = false;
    bool swapped_ = false;
    // Where the next unread block begins.
    std::uint64_t offset_ = 0;
    std::vector<std::string> names_;
};

// Closes the descriptor under the stream too; needed only until libpcap owns the stream.
struct FileClose {
    void operator()(FILE* file) const noexcept { std::fclose(file); }
};

// The length is tested first, since a capture may hold frames cut shorter than an Ethernet header.
bool IsDiscoveryEtherType(std::span<const std::uint8_t> frame) {
    return frame.size() >= kEtherTypeRange.end() &&
           frame[kEtherTypeRange.offset] == kEtherTypeBytes[0] &&
           frame[kEtherTypeRange.offset + 1] == kEtherTypeBytes[1];
}

CaptureReplayResult Failure(CaptureReplayResult::Outcome outcome, std::string detail) {
    CaptureReplayResult result;
    result.outcome = outcome;
    result.detail = std::move(detail);
    return result;
}

CaptureReplayResult Replay(int fd, DeviceTable& table, ReplyKeySchedule& replyKeySchedule) {
    using Outcome = CaptureReplayResult::Outcome;
    if (!replyKeySchedule.ready()) {
        return Failure(Outcome::NoKey, {});
    }
    // libpcap reads through a stream of its own, on a duplicate, from the start.
    const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        return Failure(Outcome::CannotOpen, std::strerror(errno));
    }
    // A duplicate shares its file position with the original, so this rewind and libpcap's reading
    // move the caller's fd as well.
    static_cast<void>(::lseek(duplicate, 0, SEEK_SET));  // a pipe stays where it is
    std::unique_ptr<FILE, FileClose> stream(::fdopen(duplicate, "rb"));
    if (!stream) {
        // Saved because close may overwrite errno. Without a stream, the duplicate must be closed
        // by hand.
        const int error = errno;
        ::close(duplicate);
        return Failure(Outcome::CannotOpen, std::strerror(error));
    }
    std::array<char, PCAP_ERRBUF_SIZE> errorText{};
    PcapPtr capture(pcap_fopen_offline_with_tstamp_precision(
        stream.get(), PCAP_TSTAMP_PRECISION_MICRO, errorText.data()));
    if (!capture) {
        return Failure(Outcome::CannotOpen, errorText.data());  // the stream goes with `stream`
    }
    // Released only now that the open has succeeded: earlier would leak the stream on failure, and
    // not at all would close it twice.
    static_cast<void>(stream.release());  // pcap_close closes it
    // The EtherType is looked for at its Ethernet offset, which means nothing under another link
    // type.
    if (pcap_datalink(capture.get()) != DLT_EN10MB) {
        const char* name = pcap_datalink_val_to_name(pcap_datalink(capture.get()));
        return Failure(Outcome::NotEthernet, name != nullptr ? name : "unknown link type");
    }

    CaptureReplayResult result;
    // Works on fd itself: pread takes its own offsets, so the shared file position does not
    // matter.
    InterfaceNameWalker walker(fd);
    const bool named = walker.following();
    InterfaceName unnamed{};
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int got = pcap_next_ex(capture.get(), &header, &data);
        if (got == PCAP_ERROR_BREAK) {
            break;  // the end of the file
        }
        if (got != 1) {
            // Records from the frames before this one stay in the table, and result.frames tells
            // how far the reading came.
            result.outcome = Outcome::Damaged;
            result.detail = pcap_geterr(capture.get());
            break;
        }
        ++result.frames;
        InterfaceName heardOn = unnamed;
        // Done for every frame, before the EtherType test below: skipping a frame here would leave
        // the walker one packet behind and give later frames the wrong names.
        if (walker.following()) {
            const std::optional<InterfaceNameWalker::Packet> packet = walker.Next();
            // libpcap cuts a packet to the interface's snapshot length, never
            // lengthens it: any other difference means the two readers went
            // apart, and the names stop rather than go to the wrong frames.
            if (packet &&
                (!packet->capturedLength || header->caplen == *packet->capturedLength ||
                 (header->caplen < *packet->capturedLength &&
                  header->caplen == static_cast<bpf_u_int32>(pcap_snapshot(capture.get()))))) {
                // For example, a block of 1500 captured bytes is matched by a caplen of 1500, or
                // by 96 if the snapshot length is 96. A caplen of 200 would end the naming.
                heardOn = MakeInterfaceName(packet->name);
            } else {
                // This frame and the ones after it go on without a name.
                walker.GiveUp();
            }
        }
        // Refers to libpcap's own buffer, valid only until the next pcap_next_ex call.
        const std::span<const std::uint8_t> frame(data, header->caplen);
        if (!IsDiscoveryEtherType(frame)) {
            continue;
        }
        ++result.discoveryFrames;
        HandleDiscoveryFrame(table, replyKeySchedule, frame, heardOn);
    }
    // False also when the walker stopped partway, though earlier frames kept their names. An
    // interface without a name does not make it false.
    result.interfacesNamed = named && walker.following();
    return result;
}

}  // namespace

// Running out of memory yields a new result, so the counts reached by then are lost, while records
// already added stay in the table. The caller keeps ownership of fd.
CaptureReplayResult ReplayCapture(int fd, DeviceTable& table, ReplyKeySchedule& replyKeySchedule) {
    try {
        return Replay(fd, table, replyKeySchedule);
    } catch (const std::bad_alloc&) {
        return Failure(CaptureReplayResult::Outcome::Damaged, "out of memory");
    }
}

CaptureReplayResult ReplayCaptureFile(const std::filesystem::path& path, DeviceTable& table,
                                      ReplyKeySchedule& replyKeySchedule) {
    // Tested before the file is opened, so that a missing key is reported as such even when the
    // path is wrong too.
    if (!replyKeySchedule.ready()) {
        return Failure(CaptureReplayResult::Outcome::NoKey, {});
    }
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.valid()) {
        return Failure(CaptureReplayResult::Outcome::CannotOpen, std::strerror(errno));
    }
    return ReplayCapture(file.get(), table, replyKeySchedule);
}

// An empty string means that there is nothing to report.
std::string DescribeCaptureReplay(const std::filesystem::path& path,
                                  const CaptureReplayResult& result) {
    using Outcome = CaptureReplayResult::Outcome;
    const std::string name = path.string();
    switch (result.outcome) {
        case Outcome::Read:
            return {};
        case Outcome::NoKey:
            return "the capture file " + name +
                   " was not read: without the discovery key its replies cannot be decrypted.";
        case Outcome::CannotOpen:
            return "the capture file " + name + " could not be opened (" + result.detail + ").";
        // Recording on Linux's "any" device gives a cooked link type instead of Ethernet, hence
        // the advice in the text.
        case Outcome::NotEthernet:
            return "the capture file " + name + " holds no Ethernet frames (link type " +
                   result.detail + "); record on the adapter itself, not on \"any\".";
        case Outcome::Damaged:
            return "the capture file " + name + " could be read only up to frame " +
                   std::to_string(result.frames) + " (" + result.detail + ").";
    }
    return {};
}

}  // namespace quillscan
