/*
 * Simulates packet capture in memory, so that code written against the capture interface runs
 * under test without a network. Opening a scripted device creates a line, which the returned
 * handle drives and the test reaches through the backend to inject frames, hold or fail delivery,
 * and read back what happened. Backend, lines and threads append to one shared journal, which
 * gives the order of calls across threads. Waits meant for tests end at a deadline and report
 * false instead of blocking forever. The script is read without a lock, so it has to be set before
 * another thread can call the backend.
 */
#include "fake_capture_backend.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace quillscan::test {

std::string_view OpName(Op op) {
    switch (op) {
        case Op::ListAdapters:
            return "ListAdapters";
        case Op::Open:
            return "Open";
        case Op::CloseHandle:
            return "CloseHandle";
        case Op::LookUpHardwareAddress:
            return "LookUpHardwareAddress";
        case Op::StartThread:
            return "StartThread";
        case Op::ThreadBegan:
            return "ThreadBegan";
        case Op::ThreadEnded:
            return "ThreadEnded";
        case Op::SetFilter:
            return "SetFilter";
        case Op::Loop:
            return "Loop";
        case Op::LoopReturned:
            return "LoopReturned";
        case Op::BreakLoop:
            return "BreakLoop";
        case Op::Send:
            return "Send";
    }
    // Reached only by a value outside the enumerators. Having no default label lets compilers warn
    // when a new Op has no case above.
    return "?";
}

std::ostream& operator<<(std::ostream& out, Op op) {
    return out << OpName(op);
}

// ---------------------------------------------------------------------------
// CallJournal

void CallJournal::Record(Op op, std::string subject) {
    const std::lock_guard lock(mutex_);
    // The time is taken under the lock, so times never decrease from one entry to the next,
    // whichever threads record them.
    calls_.push_back({op, std::move(subject), std::chrono::steady_clock::now()});
    changed_.notify_all();
}

// Returns a copy, so the caller can walk it while other threads go on recording.
std::vector<Call> CallJournal::Calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<Op> CallJournal::Ops() const {
    const std::lock_guard lock(mutex_);
    std::vector<Op> ops;
    for (const Call& call : calls_) {
        ops.push_back(call.op);
    }
    return ops;
}

std::vector<std::string> CallJournal::Subjects(Op op) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> subjects;
    for (const Call& call : calls_) {
        if (call.op == op) {
            subjects.push_back(call.subject);
        }
    }
    return subjects;
}

std::size_t CallJournal::Count(Op op) const {
    const std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        calls_.begin(), calls_.end(), [op](const Call& call) { return call.op == op; }));
}

// Gives the position of the first matching call: after Open, SetFilter, Loop, the index of Loop is
// 2. An empty optional compares less than any index, so a test that orders two calls with < should
// also check that the earlier one is present.
std::optional<std::size_t> CallJournal::IndexOf(Op op) const {
    const std::lock_guard lock(mutex_);
    const auto found = std::find_if(calls_.begin(), calls_.end(),
                                    [op](const Call& call) { return call.op == op; });
    if (found == calls_.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - calls_.begin());
}

// Counts from the start of the journal, not from the moment of the call. To wait for a second
// Open, pass 2; passing 1 again returns at once. The result is false if the deadline passes first.
bool CallJournal::WaitFor(Op op, std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kEventDeadline, [&] {
        return static_cast<std::size_t>(
                   std::count_if(calls_.begin(), calls_.end(),
                                 [op](const Call& call) { return call.op == op; })) >= count;
    });
}

// ---------------------------------------------------------------------------
// FakeLine

FakeLine::FakeLine(std::string device, bool sendFails, bool filterFails,
                   std::shared_ptr<CallJournal> journal)
    : device_(std::move(device)),
      filterFails_(filterFails),
      journal_(std::move(journal)),
      sendFails_(sendFails) {}

// The predicate runs with mutex_ held, so it has to read the fields directly; an accessor such as
// handled() would lock the same mutex again.
template <typename Predicate>
bool FakeLine::WaitUntil(Predicate predicate) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kEventDeadline, predicate);
}

void FakeLine::Inject(std::vector<std::uint8_t> frame) {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(frame));
    changed_.notify_all();
}

// Affects frames that Loop takes from the queue from now on; one already in the handler carries
// on. Nothing is notified because no waiter's condition can become true through this change.
void FakeLine::HoldDelivery() {
    const std::lock_guard lock(mutex_);
    holding_ = true;
}

void FakeLine::ReleaseDelivery() {
    const std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
}

// The flag is never cleared, so the current loop and each later one on this line end without
// delivering what is still queued.
void FakeLine::FailCapture() {
    const std::lock_guard lock(mutex_);
    captureFailed_ = true;
    changed_.notify_all();
}

void FakeLine::SetSendFails(bool fails) {
    const std::lock_guard lock(mutex_);
    sendFails_ = fails;
}

// Looks at the present state only: if the loop has already come and gone, this waits out the
// deadline and returns false.
bool FakeLine::WaitUntilLooping() const {
    return WaitUntil([this] { return looping_; });
}

// The count covers the line's whole life, across several loops, and rises only after the handler
// has returned.
bool FakeLine::WaitUntilHandled(std::size_t count) const {
    return WaitUntil([this, count] { return handled_ >= count; });
}

bool FakeLine::WaitUntilHeld() const {
    return WaitUntil([this] { return held_; });
}

std::size_t FakeLine::handled() const {
    const std::lock_guard lock(mutex_);
    return handled_;
}

std::size_t FakeLine::pending() const {
    const std::lock_guard lock(mutex_);
    return queue_.size();
}

bool FakeLine::inHandler() const {
    const std::lock_guard lock(mutex_);
    return inHandler_;
}

bool FakeLine::looping() const {
    const std::lock_guard lock(mutex_);
    return looping_;
}

bool FakeLine::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t FakeLine::breakCount() const {
    const std::lock_guard lock(mutex_);
    return breakCount_;
}

std::vector<std::vector<std::uint8_t>> FakeLine::sent() const {
    const std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::string> FakeLine::filters() const {
    const std::lock_guard lock(mutex_);
    return filters_;
}

bool FakeLine::closedWhileLooping() const {
    const std::lock_guard lock(mutex_);
    return closedWhileLooping_;
}

bool FakeLine::loopedAfterClose() const {
    const std::lock_guard lock(mutex_);
    return loopedAfterClose_;
}

// The journal subject here is the filter text, while the other calls on a line record the device
// name. The text is kept even when the call is scripted to fail.
bool FakeLine::SetFilter(const std::string& filter) {
    journal_->Record(Op::SetFilter, filter);
    const std::lock_guard lock(mutex_);
    filters_.push_back(filter);
    return !filterFails_;
}

// Delivers queued frames one at a time on the calling thread until a break or a failure. The
// journal is written before the line's lock is taken and after it is released, so the two locks
// are never held together.
void FakeLine::Loop(const CaptureHandle::FrameHandler& onFrame) {
    journal_->Record(Op::Loop, device_);
    {
        std::unique_lock lock(mutex_);
        // Sticky, like closedWhileLooping_ in Close(): once the wrong order has occurred, later
        // correct calls do not hide it.
        loopedAfterClose_ = loopedAfterClose_ || closed_;
        looping_ = true;
        changed_.notify_all();
        for (;;) {
            changed_.wait(lock,
                          [this] { return breakRequested_ || captureFailed_ || !queue_.empty(); });
            // Like pcap_breakloop: a break request is used up by the loop it
            // ends, and frames still queued stay where they are.
            if (breakRequested_) {
                breakRequested_ = false;
                break;
            }
            if (captureFailed_) {
                break;
            }
            std::vector<std::uint8_t> frame = std::move(queue_.front());
            // The frame leaves the queue before any hold, so pending() no longer counts it while
            // it is held.
            queue_.pop_front();
            if (holding_) {
                held_ = true;
                changed_.notify_all();
                // Waits for the release alone; a break does not cut the hold short. With frames A
                // and B queued and A held, BreakLoop() then ReleaseDelivery() still delivers A,
                // and the loop ends on its next turn with B left in the queue.
                changed_.wait(lock, [this] { return !holding_; });
                held_ = false;
            }
            // The handler runs without the line's lock, as a capture callback
            // runs without any lock of the library's.
            inHandler_ = true;
            lock.unlock();
            onFrame(std::span<const std::uint8_t>(frame.data(), frame.size()));
            lock.lock();
            inHandler_ = false;
            ++handled_;
            changed_.notify_all();
        }
        // Cleared before LoopReturned is recorded, so a test that sees looping() turn false may
        // not find that entry yet and should use the journal's WaitFor.
        looping_ = false;
        changed_.notify_all();
    }
    journal_->Record(Op::LoopReturned, device_);
}

// The request stays set until a loop uses it up, so a break made before Loop() ends that loop at
// once. Two breaks seen by the same loop count as 2 in breakCount_ but end only one loop.
void FakeLine::BreakLoop() {
    journal_->Record(Op::BreakLoop, device_);
    const std::lock_guard lock(mutex_);
    ++breakCount_;
    breakRequested_ = true;
    changed_.notify_all();
}

// The journal shows each attempt, while sent_ holds only the frames that were accepted.
bool FakeLine::Send(std::span<const std::uint8_t> frame) {
    journal_->Record(Op::Send, device_);
    const std::lock_guard lock(mutex_);
    if (sendFails_) {
        return false;
    }
    sent_.emplace_back(frame.begin(), frame.end());
    return true;
}

// Does not end a running loop; it only notes that one was running. The caller has to break the
// loop and let it return first.
void FakeLine::Close() {
    journal_->Record(Op::CloseHandle, device_);
    const std::lock_guard lock(mutex_);
    closedWhileLooping_ = closedWhileLooping_ || looping_;
    closed_ = true;
    changed_.notify_all();
}

// ---------------------------------------------------------------------------
// FakeCaptureBackend

namespace {

// Forwards to a line that the backend also holds, so tests can still inspect the line after the
// handle is gone. Destruction is what closes the line, and copying is deleted so that one open
// gives exactly one CloseHandle entry.
class FakeHandle final : public CaptureHandle {
  public:
    FakeHandle(std::shared_ptr<FakeLine> line, bool ethernet)
        : line_(std::move(line)), ethernet_(ethernet) {}
    ~FakeHandle() override { line_->Close(); }
    FakeHandle(const FakeHandle&) = delete;
    FakeHandle& operator=(const FakeHandle&) = delete;

    bool IsEthernet() const override { return ethernet_; }
    bool SetFilter(const std::string& filter) override { return line_->SetFilter(filter); }
    void Loop(const FrameHandler& onFrame) override { line_->Loop(onFrame); }
    void BreakLoop() override { line_->BreakLoop(); }
    bool Send(std::span<const std::uint8_t> frame) override { return line_->Send(frame); }

  private:
    std::shared_ptr<FakeLine> line_;
    bool ethernet_;
};

}  // namespace

FakeCaptureBackend::FakeCaptureBackend()
    : journal_(std::make_shared<CallJournal>()), threads_(std::make_shared<Threads>()) {}

std::vector<std::shared_ptr<FakeLine>> FakeCaptureBackend::lines() const {
    const std::lock_guard lock(linesMutex_);
    return lines_;
}

// Searches from the newest line back, since each successful Open() adds another: after opening the
// same device twice, this returns the second line. Returns null if the device was never opened
// successfully.
std::shared_ptr<FakeLine> FakeCaptureBackend::LineOf(const std::string& device) const {
    const std::lock_guard lock(linesMutex_);
    const auto found = std::find_if(lines_.rbegin(), lines_.rend(),
                                    [&](const auto& line) { return line->device() == device; });
    return found == lines_.rend() ? nullptr : *found;
}

// Stops only threads that have not yet passed their starting wait; those already in their body
// keep running.
void FakeCaptureBackend::HoldThreads() {
    const std::lock_guard lock(threads_->mutex);
    threads_->holding = true;
}

void FakeCaptureBackend::ReleaseThreads() {
    const std::lock_guard lock(threads_->mutex);
    threads_->holding = false;
    threads_->changed.notify_all();
}

// Leaves out threads still held at their start, since they are counted only once the hold is over.
std::size_t FakeCaptureBackend::runningThreads() const {
    const std::lock_guard lock(threads_->mutex);
    return threads_->running;
}

std::size_t FakeCaptureBackend::mostThreadsAtOnce() const {
    const std::lock_guard lock(threads_->mutex);
    return threads_->most;
}

std::optional<std::vector<Adapter>> FakeCaptureBackend::ListAdapters() {
    journal_->Record(Op::ListAdapters);
    if (script.listingFails) {
        return std::nullopt;
    }
    std::vector<Adapter> adapters;
    for (const FakeDevice& device : script.devices) {
        Adapter adapter;
        adapter.name = device.name;
        adapter.up = device.up;
        adapter.running = device.up;
        // Set for each device whatever its behaviour, so a NotEthernet device looks usual in the
        // listing and shows itself only through IsEthernet() on the opened handle.
        adapter.ethernet = true;
        adapter.loopback = device.loopback;
        adapter.hardware = true;
        adapter.networks = device.networks;
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

// A name missing from the script gives the same result as a device scripted as NotFound. Refused
// opens are journaled but create no line.
OpenResult FakeCaptureBackend::Open(const std::string& name) {
    journal_->Record(Op::Open, name);
    const auto device = std::find_if(script.devices.begin(), script.devices.end(),
                                     [&](const FakeDevice& each) { return each.name == name; });
    if (device == script.devices.end()) {
        return {nullptr, OpenError::NotFound};
    }
    switch (device->behaviour) {
        case DeviceBehaviour::NotFound:
            return {nullptr, OpenError::NotFound};
        case DeviceBehaviour::PermissionDenied:
            return {nullptr, OpenError::PermissionDenied};
        case DeviceBehaviour::Ethernet:
        case DeviceBehaviour::NotEthernet:
            break;
    }
    // The failure settings are copied into the line now, so later changes to the script reach only
    // lines opened afterwards; SetSendFails() changes an open one.
    auto line = std::make_shared<FakeLine>(name, script.sendFails, script.filterFails, journal_);
    {
        const std::lock_guard lock(linesMutex_);
        lines_.push_back(line);
    }
    return {std::make_unique<FakeHandle>(std::move(line),
                                         device->behaviour == DeviceBehaviour::Ethernet),
            OpenError::None};
}

std::optional<HardwareAddress> FakeCaptureBackend::LookUpHardwareAddress(const std::string& name) {
    journal_->Record(Op::LookUpHardwareAddress, name);
    const auto found = script.hardwareAddresses.find(name);
    if (found == script.hardwareAddresses.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::thread> FakeCaptureBackend::StartThread(std::function<void()> body) {
    // Recorded before the outcome is chosen, so starts that fail count too; ThreadBegan marks
    // those that really ran.
    journal_->Record(Op::StartThread);
    switch (script.threadStart) {
        case ThreadStart::Runs:
            break;
        case ThreadStart::GivesNone:
            return std::nullopt;
        case ThreadStart::ThrowsBadAlloc:
            throw std::bad_alloc();
        case ThreadStart::ThrowsSystemError:
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no thread");
    }
    // The thread keeps the journal and the counters alive on its own, so it
    // never depends on the backend outliving it.
    return std::thread([threads = threads_, journal = journal_, body = std::move(body)] {
        {
            std::unique_lock lock(threads->mutex);
            // Bounded, so that a test that fails while holding cannot hang.
            threads->changed.wait_for(lock, kEventDeadline, [&] { return !threads->holding; });
            ++threads->running;
            // Keeps the peak: two overlapping threads raise it to 2, and it stays 2 after both
            // have ended.
            threads->most = std::max(threads->most, threads->running);
        }
        journal->Record(Op::ThreadBegan);
        body();
        // Recorded before the running count drops, so a test that has waited for ThreadEnded may
        // still see this thread in runningThreads(); joining the thread settles both.
        journal->Record(Op::ThreadEnded);
        const std::lock_guard lock(threads->mutex);
        --threads->running;
    });
}

}  // namespace quillscan::test
