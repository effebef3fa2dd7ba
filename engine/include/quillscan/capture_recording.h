// A recording of a scan's discovery frames, for a support engineer who reads
// it in Wireshark or lists its devices again: every request sent and every
// frame of EtherType 0x8888 received, each with its time and its adapter,
// written as a pcapng file (one interface block per adapter).
//
// libpcap reads pcapng but writes only the classic format, which has no
// interface per frame; Debian packages no pcapng writer short of Wireshark's
// own wiretap (GPL, an unstable API on GLib) and DPDK's (bound to its packet
// buffers). The three block types needed here are written by hand, checked by
// reading the files back with tshark, capinfos and libpcap.
//
// The file holds nothing but frames: hardware addresses and the replies'
// bodies as they came, still encrypted. No key is ever given to it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillscan {

enum class FrameDirection : std::uint8_t {
    Received,  // a frame of EtherType 0x8888 that an adapter captured
    Sent,      // a request this program sent
};

// What a recording keeps at most. Frames beyond either limit are counted,
// not kept, so that a long watch cannot grow it without end; the defaults
// hold a burst of 50,000 replies several times over.
struct CaptureRecordingLimits {
    std::size_t maxFrames = 262'144;
    std::size_t maxBytes = std::size_t{64} << 20;  // frame bytes kept
};

// Each frame keeps at most this many of its bytes (its length is noted whole);
// every interface block states it as its snapshot length.
inline constexpr std::size_t kRecordedFrameLimit = 65'535;
// The most adapters a recording names; frames of further ones are dropped.
inline constexpr std::size_t kRecordedInterfaceLimit = 1'024;

struct CaptureRecordingSummary {
    std::size_t frames = 0;  // kept
    std::size_t bytes = 0;   // frame bytes kept
    std::size_t droppedFrames = 0;
    std::size_t droppedBytes = 0;  // the dropped frames' lengths
    std::size_t interfaces = 0;

    friend bool operator==(const CaptureRecordingSummary&,
                           const CaptureRecordingSummary&) = default;
};

// The clock that stamps frames: the calendar clock, since readers show a
// frame's time as a date.
using RecordingClock = std::function<std::chrono::system_clock::time_point()>;

// Safe to use from any number of threads at once: every capture worker adds
// its frames while the scan's thread adds the requests.
class CaptureRecording {
  public:
    explicit CaptureRecording(CaptureRecordingLimits limits = {}, RecordingClock clock = {});
    ~CaptureRecording();
    CaptureRecording(const CaptureRecording&) = delete;
    CaptureRecording& operator=(const CaptureRecording&) = delete;

    // Keeps a copy of `frame`, stamped with the clock's reading now, as seen
    // on `interfaceName` (empty when unknown). A frame over a limit, or one
    // that finds memory exhausted, is counted as dropped instead.
    void Add(std::string_view interfaceName, FrameDirection direction,
             std::span<const std::uint8_t> frame) noexcept;
    // The same with a time of the caller's.
    void AddAt(std::chrono::system_clock::time_point when, std::string_view interfaceName,
               FrameDirection direction, std::span<const std::uint8_t> frame) noexcept;

    // The clock's reading, for a caller that stamps a frame before it is
    // sent and adds it with AddAt once it went out; the epoch when the
    // clock fails.
    [[nodiscard]] std::chrono::system_clock::time_point Now() const noexcept;

    [[nodiscard]] CaptureRecordingSummary Summary() const;

    // Forgets every frame, interface and drop: a new scan starts afresh.
    void Clear();

    // The recording as a pcapng file: a section header (with a comment
    // counting dropped frames, when any were), an interface block per adapter
    // in the order they were first heard or sent on (link type Ethernet,
    // if_name, microsecond times) and an Enhanced Packet Block per frame in
    // the order they were added (epb_flags: inbound or outbound), in the
    // host's byte order. Handed to `sink` in pieces; stops and returns false
    // when the sink does. Adding waits while it runs.
    bool WritePcapng(const std::function<bool(std::span<const std::uint8_t>)>& sink) const;

  private:
    struct Stored;
    std::size_t InterfaceIndex(std::string_view name);

    const CaptureRecordingLimits limits_;
    const RecordingClock clock_;
    mutable std::mutex lock_;
    std::unique_ptr<Stored> stored_;
};

// The step at which saving a capture file failed, and the system's error.
struct CaptureFileError {
    enum class Step {
        ForeignFile,  // the name is another user's in a shared sticky folder
        CreateTemporary,
        Write,
        Sync,
        Rename,
    };
    Step step = Step::Write;
    int errorNumber = 0;
};

// A sentence for a person: what failed, with the system's reason.
[[nodiscard]] std::string DescribeCaptureFileError(const std::filesystem::path& path,
                                                   const CaptureFileError& error);

// Writes the recording to `path` as the metrics file is written: a new file
// beside it (its name with a random suffix), written, flushed to disk, given
// mode 0644 and renamed into place, so that a reader
// finds the old file or the whole new one. A symbolic link at `path` is
// replaced, never followed. A name that another user holds in a folder that
// everyone may write to and only owners may delete from (such as /tmp) is
// refused before anything is written, as the kernel would refuse the
// rename. The temporary file is removed on every failure.
[[nodiscard]] std::optional<CaptureFileError> SaveCaptureFile(const CaptureRecording& recording,
                                                              const std::filesystem::path& path);

}  // namespace quillscan
