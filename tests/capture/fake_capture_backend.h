// A capture backend in memory, for hermetic tests of the capture link.
//
// It records every call in the order the calls happened, on whichever thread,
// and lets a test script failures. Each opened handle is backed by a FakeLine
// that outlives the handle: the test injects frames into it from its own
// thread, and the handle's Loop delivers them on the worker thread, blocking
// on a condition variable until BreakLoop. So every test waits on events,
// never on time.
//
// Once the capture link has closed a handle, nothing can call its Loop any
// more; a frame injected into a closed line stays pending for good, which is
// how a test shows that no frame is handled after StopDiscovery.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quillscan/capture_backend.h"

namespace quillscan::test {

// Long enough for a loaded machine under ThreadSanitizer; reached only when
// the code under test is broken.
inline constexpr std::chrono::seconds kEventDeadline{30};

enum class Op {
    ListAdapters,
    Open,                   // subject: the device name
    CloseHandle,            // subject: the device name
    LookUpHardwareAddress,  // subject: the name asked for
    StartThread,
    ThreadBegan,
    ThreadEnded,
    SetFilter,  // subject: the filter text
    Loop,       // subject: the device name
    LoopReturned,
    BreakLoop,
    Send,  // subject: the device name
};

std::string_view OpName(Op op);
std::ostream& operator<<(std::ostream& out, Op op);

struct Call {
    Op op;
    std::string subject;
    std::chrono::steady_clock::time_point at;
};

// Every call to the fake, from every thread, in the order they happened.
class CallJournal {
  public:
    void Record(Op op, std::string subject = {});

    [[nodiscard]] std::vector<Call> Calls() const;
    [[nodiscard]] std::vector<Op> Ops() const;
    [[nodiscard]] std::vector<std::string> Subjects(Op op) const;
    [[nodiscard]] std::size_t Count(Op op) const;
    // The position of the first call of `op`, or nullopt.
    [[nodiscard]] std::optional<std::size_t> IndexOf(Op op) const;

    // False when `op` has not been recorded `count` times by the deadline.
    [[nodiscard]] bool WaitFor(Op op, std::size_t count = 1) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Call> calls_;
};

// What a device does when it is opened.
enum class DeviceBehaviour {
    Ethernet,          // opens, delivers Ethernet II frames
    NotEthernet,       // opens, but another link type ("any", usbmon, nflog...)
    NotFound,          // does not open
    PermissionDenied,  // does not open for lack of capture rights
};

// A device as the kernel lists it; by default a usable adapter (up, with a
// carrier, Ethernet, backed by hardware).
struct FakeDevice {
    std::string name;
    DeviceBehaviour behaviour = DeviceBehaviour::Ethernet;
    bool loopback = false;
    bool up = true;
    std::vector<Ipv4Network> networks = {};
};

// The wire behind one opened handle: what it sent, the frames waiting to be
// captured, and what its Loop has done with them. Shared by the handle and
// the test.
class FakeLine {
  public:
    FakeLine(std::string device, bool sendFails, bool filterFails,
             std::shared_ptr<CallJournal> journal);

    [[nodiscard]] const std::string& device() const { return device_; }

    // Test side. Each injected frame keeps its own allocation of exactly its
    // size, so a read past its end shows under AddressSanitizer.
    void Inject(std::vector<std::uint8_t> frame);
    // While held, the loop takes the next frame but does not hand it on.
    void HoldDelivery();
    void ReleaseDelivery();
    // The running (or next) Loop returns as on a capture error.
    void FailCapture();
    // From now on Send fails (true) or works (false).
    void SetSendFails(bool fails);

    [[nodiscard]] bool WaitUntilLooping() const;
    [[nodiscard]] bool WaitUntilHandled(std::size_t count) const;
    // Waits until the loop has taken a frame and is held before handing it on.
    [[nodiscard]] bool WaitUntilHeld() const;

    [[nodiscard]] std::size_t handled() const;  // handler calls that returned
    [[nodiscard]] std::size_t pending() const;  // injected, not yet taken
    [[nodiscard]] bool inHandler() const;
    [[nodiscard]] bool looping() const;
    [[nodiscard]] bool closed() const;
    [[nodiscard]] std::size_t breakCount() const;
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> sent() const;
    [[nodiscard]] std::vector<std::string> filters() const;
    // Faults of the code under test that the fake can see directly.
    [[nodiscard]] bool closedWhileLooping() const;
    [[nodiscard]] bool loopedAfterClose() const;

    // Handle side.
    bool SetFilter(const std::string& filter);
    void Loop(const CaptureHandle::FrameHandler& onFrame);
    void BreakLoop();
    bool Send(std::span<const std::uint8_t> frame);
    void Close();

  private:
    template <typename Predicate>
    bool WaitUntil(Predicate predicate) const;

    const std::string device_;
    const bool filterFails_;
    const std::shared_ptr<CallJournal> journal_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> queue_;
    std::vector<std::vector<std::uint8_t>> sent_;
    std::vector<std::string> filters_;
    bool sendFails_;
    std::size_t handled_ = 0;
    std::size_t breakCount_ = 0;
    bool breakRequested_ = false;
    bool captureFailed_ = false;
    bool holding_ = false;
    bool held_ = false;
    bool inHandler_ = false;
    bool looping_ = false;
    bool closed_ = false;
    bool closedWhileLooping_ = false;
    bool loopedAfterClose_ = false;
};

// What StartThread does.
enum class ThreadStart {
    Runs,               // starts the thread
    GivesNone,          // returns no thread
    ThrowsBadAlloc,     // throws std::bad_alloc, as std::thread without memory
    ThrowsSystemError,  // throws std::system_error, as std::thread without a thread
};

// How the fake answers. Set by the test before the capture link calls it;
// read only on the link's calling thread (SetFilter and Send outcomes are
// copied into each line when its handle opens).
struct FakeScript {
    bool listingFails = false;
    std::vector<FakeDevice> devices;
    std::map<std::string, HardwareAddress> hardwareAddresses;
    ThreadStart threadStart = ThreadStart::Runs;
    bool sendFails = false;
    bool filterFails = false;
};

class FakeCaptureBackend final : public CaptureBackend {
  public:
    FakeCaptureBackend();

    FakeScript script;

    [[nodiscard]] CallJournal& journal() { return *journal_; }

    // Every handle opened so far, in order, those passed over included.
    [[nodiscard]] std::vector<std::shared_ptr<FakeLine>> lines() const;
    // The last line opened for `device`; null when it never opened.
    [[nodiscard]] std::shared_ptr<FakeLine> LineOf(const std::string& device) const;

    // Threads started while held wait before running their body.
    void HoldThreads();
    void ReleaseThreads();
    [[nodiscard]] std::size_t runningThreads() const;
    [[nodiscard]] std::size_t mostThreadsAtOnce() const;

    std::optional<std::vector<Adapter>> ListAdapters() override;
    OpenResult Open(const std::string& name) override;
    std::optional<HardwareAddress> LookUpHardwareAddress(const std::string& name) override;
    std::optional<std::thread> StartThread(std::function<void()> body) override;

  private:
    struct Threads {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        std::size_t running = 0;
        std::size_t most = 0;
    };

    std::shared_ptr<CallJournal> journal_;
    std::shared_ptr<Threads> threads_;
    mutable std::mutex linesMutex_;
    std::vector<std::shared_ptr<FakeLine>> lines_;
};

}  // namespace quillscan::test
