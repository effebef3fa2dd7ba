/*
 * Holds captured frames in memory within fixed limits and saves them as a pcapng file. Frames
 * enter through AddAt, which copies their bytes into chunks and appends one entry per frame, or
 * counts the frame as dropped. WritePcapng walks those entries, builds blocks in a buffer and
 * hands the buffer piece by piece to a sink. SaveCaptureFile supplies a sink that writes to a
 * temporary file, which is renamed to its final name once it is complete. One lock guards the
 * stored frames, interfaces and counters, so adding, counting, clearing and writing may happen on
 * different threads.
 */
#include "quillscan/capture_recording.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "quillscan/temporary_file.h"
#include "quillscan/unique_fd.h"

namespace quillscan {

namespace {

// pcapng block types and option codes.
constexpr std::uint32_t kSectionHeaderBlock = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescriptionBlock = 0x00000001;
constexpr std::uint32_t kEnhancedPacketBlock = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t kEndOfOptions = 0;
constexpr std::uint16_t kOptionComment = 1;
constexpr std::uint16_t kInterfaceNameOption = 2;
// The same number as the interface name option: pcapng option codes above the common ones are
// counted separately for each block type.
constexpr std::uint16_t kPacketFlagsOption = 2;
constexpr std::uint32_t kInboundFlag = 0x1;
constexpr std::uint32_t kOutboundFlag = 0x2;
constexpr std::uint16_t kLinkTypeEthernet = 1;

// Interface names are cut to this many bytes: far beyond any kernel's names.
constexpr std::size_t kLongestInterfaceName = 255;
// Frame bytes are kept in chunks of this size, so that a growing recording
// never copies what it holds, and never needs twice its size while it grows.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

// Rounds up to the next multiple of four, the alignment pcapng asks for: 5 gives 8, while 8 stays
// 8.
constexpr std::size_t Padded(std::size_t length) {
    return (length + 3) & ~std::size_t{3};
}

// Builds one block in the host's byte order.
class BlockBuilder {
  public:
    explicit BlockBuilder(std::vector<std::uint8_t>& out) : out_(out) {}

    // Remembers where the block begins, because Pad and Finish measure from there. One block must
    // be finished before the next is started.
    void Start(std::uint32_t type) {
        start_ = out_.size();
        Put32(type);
        Put32(0);  // the total length, set by Finish
    }
    void Put16(std::uint16_t value) { PutBytes(&value, sizeof value); }
    void Put32(std::uint32_t value) { PutBytes(&value, sizeof value); }
    void Put64(std::uint64_t value) { PutBytes(&value, sizeof value); }
    void PutBytes(const void* data, std::size_t length) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), bytes, bytes + length);
    }
    void Pad() { out_.resize(start_ + Padded(out_.size() - start_), 0); }
    // The length field carries the unpadded size, so a reader can tell the value from the zeros
    // behind it. It has 16 bits, so a value must stay below 65536 bytes; interface names are cut
    // well before that.
    void PutOption(std::uint16_t code, std::span<const std::uint8_t> value) {
        Put16(code);
        Put16(static_cast<std::uint16_t>(value.size()));
        PutBytes(value.data(), value.size());
        Pad();
    }
    void PutTextOption(std::uint16_t code, std::string_view text) {
        PutOption(code, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    void EndOptions() {
        Put16(kEndOfOptions);
        Put16(0);
    }
    // The total counts the whole block, both copies of the length included, and stands at each end
    // so that a reader can also walk backwards. An interface block without options has 16 bytes
    // before this call, so 20 is written in both places. The contents must already be padded to
    // four bytes.
    void Finish() {
        const auto total = static_cast<std::uint32_t>(out_.size() - start_ + sizeof(std::uint32_t));
        std::memcpy(out_.data() + start_ + sizeof(std::uint32_t), &total, sizeof total);
        Put32(total);
    }

  private:
    std::vector<std::uint8_t>& out_;
    std::size_t start_ = 0;
};

}  // namespace

// Everything that one recording gathers, kept behind a single pointer so that Clear can swap it
// out in one step. Outside the constructor it is reached only with the lock held.
struct CaptureRecording::Stored {
    struct FrameEntry {
        std::uint64_t microseconds;
        // An index and an offset find the bytes, so an entry stays right when the vector of chunks
        // grows.
        std::uint32_t chunk;
        std::uint32_t offset;
        // The bytes stored, at most kRecordedFrameLimit; the field after it holds the size the
        // frame had when it was handed in.
        std::uint32_t keptLength;
        std::uint32_t length;
        std::uint16_t interfaceIndex;
        FrameDirection direction;
    };
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks;
    std::size_t chunkUsed = kChunkSize;  // the last chunk's bytes in use; none yet
    std::vector<FrameEntry> frames;
    std::vector<std::string> interfaces;
    std::size_t bytes = 0;
    std::size_t droppedFrames = 0;
    // Counts the full size of each dropped frame, whereas `bytes` counts only what was kept of the
    // stored ones.
    std::size_t droppedBytes = 0;
};

CaptureRecording::CaptureRecording(CaptureRecordingLimits limits, RecordingClock clock)
    : limits_(limits),
      clock_(clock ? std::move(clock)
                   : RecordingClock([] { return std::chrono::system_clock::now(); })),
      stored_(std::make_unique<Stored>()) {}

CaptureRecording::~CaptureRecording() = default;

// Finds the name's position, adding it on first sight. The position is what the frames store, so
// names are only ever appended. The caller must hold the lock. Names are compared after the cut,
// so two that share their first 255 bytes count as one interface.
std::size_t CaptureRecording::InterfaceIndex(std::string_view name) {
    name = name.substr(0, kLongestInterfaceName);
    std::vector<std::string>& interfaces = stored_->interfaces;
    const auto found = std::find(interfaces.begin(), interfaces.end(), name);
    if (found != interfaces.end()) {
        return static_cast<std::size_t>(found - interfaces.begin());
    }
    // The limit itself is never a valid index, so it tells AddAt that there is no room for another
    // name. Names already known are still found.
    if (interfaces.size() >= kRecordedInterfaceLimit) {
        return kRecordedInterfaceLimit;
    }
    interfaces.emplace_back(name);
    return interfaces.size() - 1;
}

std::chrono::system_clock::time_point CaptureRecording::Now() const noexcept {
    try {
        return clock_();
    } catch (...) {
        // A clock that fails leaves the frame at the epoch rather than lost.
        return {};
    }
}

// The clock is read before AddAt waits for the lock, so the wait does not shift the time. Two
// threads adding at once may therefore store their frames slightly out of time order.
void CaptureRecording::Add(std::string_view interfaceName, FrameDirection direction,
                           std::span<const std::uint8_t> frame) noexcept {
    AddAt(Now(), interfaceName, direction, frame);
}

void CaptureRecording::AddAt(std::chrono::system_clock::time_point when,
                             std::string_view interfaceName, FrameDirection direction,
                             std::span<const std::uint8_t> frame) noexcept {
    const std::size_t kept = std::min(frame.size(), kRecordedFrameLimit);
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    const std::lock_guard guard(lock_);
    Stored& stored = *stored_;
    const auto drop = [&] {
        ++stored.droppedFrames;
        stored.droppedBytes += frame.size();
    };
    // The inner minimum keeps the unsigned subtraction from wrapping. With maxBytes 1000 and 900
    // bytes stored, a frame of 100 bytes still fits and one of 101 is dropped; a smaller frame
    // arriving later can still be stored.
    if (stored.frames.size() >= limits_.maxFrames ||
        kept > limits_.maxBytes - std::min(limits_.maxBytes, stored.bytes)) {
        drop();
        return;
    }
    // Whatever may run out of memory comes before the entry and the counters are touched, so a
    // failed allocation loses this frame only. A chunk that was already added stays empty and
    // serves the next frame.
    try {
        const std::size_t interfaceIndex = InterfaceIndex(interfaceName);
        if (interfaceIndex >= kRecordedInterfaceLimit) {
            drop();
            return;
        }
        // A frame lies within one chunk, so that it can be written from one address; the rest of
        // the old chunk stays unused. With 1048000 bytes used, a frame of 1000 would end past
        // 1048576 and opens a new chunk. This relies on kRecordedFrameLimit being no larger than a
        // chunk.
        if (stored.chunkUsed + kept > kChunkSize) {
            stored.chunks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kChunkSize));
            stored.chunkUsed = 0;
        }
        // Growing here, to 1024 entries first and then by doubling, means that the push_back below
        // finds room and cannot throw.
        if (stored.frames.size() == stored.frames.capacity()) {
            stored.frames.reserve(std::max<std::size_t>(1024, stored.frames.capacity() * 2));
        }
        if (kept > 0) {
            std::memcpy(stored.chunks.back().get() + stored.chunkUsed, frame.data(), kept);
        }
        stored.frames.push_back(Stored::FrameEntry{
            static_cast<std::uint64_t>(std::max<std::int64_t>(sinceEpoch, 0)),
            static_cast<std::uint32_t>(stored.chunks.empty() ? 0 : stored.chunks.size() - 1),
            static_cast<std::uint32_t>(stored.chunkUsed), static_cast<std::uint32_t>(kept),
            static_cast<std::uint32_t>(std::min<std::size_t>(frame.size(), UINT32_MAX)),
            static_cast<std::uint16_t>(interfaceIndex), direction});
        stored.chunkUsed += kept;
        stored.bytes += kept;
    } catch (const std::bad_alloc&) {
        drop();
    }
}

CaptureRecordingSummary CaptureRecording::Summary() const {
    const std::lock_guard guard(lock_);
    return {stored_->frames.size(), stored_->bytes, stored_->droppedFrames, stored_->droppedBytes,
            stored_->interfaces.size()};
}

// The replacement is allocated before the lock is taken, so a failed allocation leaves the
// recording as it was. The interfaces and drop counts start anew along with the frames; the limits
// and the clock stay.
void CaptureRecording::Clear() {
    auto fresh = std::make_unique<Stored>();
    std::unique_ptr<Stored> old;
    {
        const std::lock_guard guard(lock_);
        old = std::exchange(stored_, std::move(fresh));
    }
    // The old frames are freed outside the lock.
}

// Writes the section header, then the interfaces, then the frames in the order they were stored.
// The sink gets whole blocks and must use the bytes during the call, since the buffer is reused
// afterwards. The first refusal by the sink ends the writing with false. The lock is held
// throughout, so Add waits meanwhile, and the sink must not call back into the recording.
bool CaptureRecording::WritePcapng(
    const std::function<bool(std::span<const std::uint8_t>)>& sink) const {
    constexpr std::size_t kPiece = std::size_t{1} << 16;
    std::vector<std::uint8_t> out;
    out.reserve(kPiece + kRecordedFrameLimit + 64);
    BlockBuilder block(out);
    // Sends the buffer once it has reached 65536 bytes; the last call sends whatever is left. The
    // check follows a finished block, so the buffer can exceed that size by one frame's block, for
    // which the reserve above leaves room.
    const auto flushIfFull = [&](bool last) {
        if (out.size() < kPiece && !(last && !out.empty())) {
            return true;
        }
        const bool ok = sink(out);
        out.clear();
        return ok;
    };

    const std::lock_guard guard(lock_);
    const Stored& stored = *stored_;

    block.Start(kSectionHeaderBlock);
    // Readers learn the byte order from how this number appears, which is why the blocks can be
    // written in the host's order.
    block.Put32(kByteOrderMagic);
    block.Put16(1);  // version 1.0
    block.Put16(0);
    block.Put64(UINT64_MAX);  // section length not given
    if (stored.droppedFrames > 0) {
        block.PutTextOption(kOptionComment,
                            std::to_string(stored.droppedFrames) + " frames (" +
                                std::to_string(stored.droppedBytes) +
                                " bytes) are not in this file: the recording's limit of " +
                                std::to_string(limits_.maxFrames) + " frames or " +
                                std::to_string(limits_.maxBytes) + " bytes was reached.");
        block.EndOptions();
    }
    block.Finish();

    // A file without an interface block is no capture file to libpcap: a
    // recording that heard nothing still names an (unnamed) adapter.
    const std::vector<std::string> unnamed(stored.interfaces.empty() ? 1 : 0);
    // A packet block names its interface by the position of that interface's block in the section,
    // so these go out in the order of the stored indices and ahead of every frame.
    for (const std::string& name : stored.interfaces.empty() ? unnamed : stored.interfaces) {
        block.Start(kInterfaceDescriptionBlock);
        block.Put16(kLinkTypeEthernet);
        block.Put16(0);
        block.Put32(static_cast<std::uint32_t>(kRecordedFrameLimit));
        if (!name.empty()) {
            block.PutTextOption(kInterfaceNameOption, name);
            block.EndOptions();
        }
        // No if_tsresol: the default, microseconds, is what the frames carry.
        block.Finish();
    }

    for (const Stored::FrameEntry& frame : stored.frames) {
        block.Start(kEnhancedPacketBlock);
        block.Put32(frame.interfaceIndex);
        // The format wants the upper half of the time first, whatever the byte order: 5000000000
        // microseconds becomes 1 and 705032704.
        block.Put32(static_cast<std::uint32_t>(frame.microseconds >> 32));
        block.Put32(static_cast<std::uint32_t>(frame.microseconds & 0xFFFFFFFFU));
        block.Put32(frame.keptLength);
        block.Put32(frame.length);
        block.PutBytes(stored.chunks[frame.chunk].get() + frame.offset, frame.keptLength);
        block.Pad();
        const std::uint32_t flags =
            frame.direction == FrameDirection::Sent ? kOutboundFlag : kInboundFlag;
        block.PutOption(kPacketFlagsOption,
                        {reinterpret_cast<const std::uint8_t*>(&flags), sizeof flags});
        block.EndOptions();
        block.Finish();
        if (!flushIfFull(false)) {
            return false;
        }
    }
    return flushIfFull(true);
}

namespace {

// A write may take only part of the bytes: if 40000 of 65536 are taken, the next round offers the
// remaining 25536. An interrupted call is repeated. On false, errno still holds the reason, and
// the caller must read it at once.
bool WriteFully(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// A bare file name has an empty parent path, which stat and open would refuse; it means the
// current folder.
std::filesystem::path FolderOf(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// True when the name at `path` is another user's in a folder that everyone
// may write to and only owners may delete from: the rename would replace
// it only for the folder's owner.
bool IsForeignInSharedFolder(const std::filesystem::path& path) {
    // lstat looks at a symbolic link itself rather than its target, because the link is what a
    // rename replaces.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        return false;  // nothing there yet
    }
    struct stat folder {};
    if (::stat(FolderOf(path).c_str(), &folder) != 0) {
        return false;  // the rename will tell
    }
    // Both bits are needed: a folder with mode 1777, as /tmp usually has, counts as shared, while
    // one with 0755 does not.
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    const uid_t self = ::geteuid();
    return shared && entry.st_uid != self && folder.st_uid != self;
}

}  // namespace

std::string DescribeCaptureFileError(const std::filesystem::path& path,
                                     const CaptureFileError& error) {
    const std::string name = path.string();
    if (error.step == CaptureFileError::Step::ForeignFile) {
        return "the capture file " + name + " belongs to another user in " +
               FolderOf(path).string() +
               ", a folder that every user can write to; it is not replaced. Choose another name.";
    }
    // Stands for the Write step, which the switch leaves to its default.
    const char* step = "write";
    switch (error.step) {
        case CaptureFileError::Step::CreateTemporary:
            step = "creating a temporary file beside it";
            break;
        case CaptureFileError::Step::Sync:
            step = "fsync";
            break;
        case CaptureFileError::Step::Rename:
            step = "rename";
            break;
        default:
            break;
    }
    return "the capture file " + name + " could not be written (" + step + ": " +
           std::strerror(error.errorNumber) + ").";
}

// Returns nothing on success, otherwise the step that failed and its errno. Because the data goes
// to a temporary file first, a failure before the rename leaves a file already at `path`
// untouched.
std::optional<CaptureFileError> SaveCaptureFile(const CaptureRecording& recording,
                                                const std::filesystem::path& path) {
    using Step = CaptureFileError::Step;
    if (IsForeignInSharedFolder(path)) {
        return CaptureFileError{Step::ForeignFile, EPERM};
    }
    // The temporary file sits in the target's own folder, since rename cannot move a file between
    // file systems. mkostemp replaces the six X's in place, so `name` holds the real name only
    // after the call.
    std::string name = path.string() + ".XXXXXX";
    UniqueFd file(::mkostemp(name.data(), O_CLOEXEC));
    if (!file.valid()) {
        return CaptureFileError{Step::CreateTemporary, errno};
    }
    TemporaryFile temporary(name);
    int error = 0;
    const bool written = recording.WritePcapng([&](std::span<const std::uint8_t> piece) {
        if (!WriteFully(file.get(), piece)) {
            // Saved at once, because the unlocking and freeing on the way out of WritePcapng could
            // change errno.
            error = errno;
            return false;
        }
        return true;
    });
    if (!written) {
        return CaptureFileError{Step::Write, error};
    }
    // mkostemp creates the file readable by its owner only; this opens it to other readers,
    // whatever the umask.
    if (::fchmod(file.get(), 0644) != 0) {
        return CaptureFileError{Step::Write, errno};
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    if (::fsync(file.get()) != 0) {
        return CaptureFileError{Step::Sync, errno};
    }
    file.Reset();
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
        return CaptureFileError{Step::Rename, errno};
    }
    // Called only after the rename has succeeded, when nothing is left under the temporary name;
    // the earlier returns leave the guard in charge of the file.
    temporary.Keep();
    // The rename itself, on disk; a folder that cannot be synced only loses that.
    if (const UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder.valid()) {
        static_cast<void>(::fsync(folder.get()));
    }
    return std::nullopt;
}

}  // namespace quillscan
