// The live capture backend on libpcap. Devices are opened promiscuously,
// with the settings of LibpcapSettings (capture_backend.h).
#include <pcap/pcap.h>

#include <memory>
#include <utility>

#include "quillscan/capture_backend.h"
#include "quillscan/hardware_address.h"
#include "quillscan/live_capture.h"
#include "quillscan/pcap_resources.h"

namespace quillscan {

namespace {

class PcapHandle final : public CaptureHandle {
  public:
    explicit PcapHandle(PcapPtr pcap) : pcap_(std::move(pcap)) {}

    bool IsEthernet() const override { return pcap_datalink(pcap_.get()) == DLT_EN10MB; }

    bool SetFilter(const std::string& filter) override {
        // Netmask 0: the filter never asks about broadcast addresses.
        return InstallFilter(pcap_.get(), filter, 0);
    }

    void Loop(const FrameHandler& onFrame) override {
        pcap_loop(pcap_.get(), -1, &PcapHandle::Deliver,
                  reinterpret_cast<u_char*>(const_cast<FrameHandler*>(&onFrame)));
    }

    // pcap_breakloop also wakes a loop that is blocked waiting for frames.
    void BreakLoop() override { pcap_breakloop(pcap_.get()); }

    bool Send(std::span<const std::uint8_t> frame) override {
        return pcap_sendpacket(pcap_.get(), frame.data(), static_cast<int>(frame.size())) == 0;
    }

  private:
    static void Deliver(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
        const auto& onFrame = *reinterpret_cast<const FrameHandler*>(user);
        onFrame({bytes, header->caplen});
    }

    PcapPtr pcap_;
};

class LibpcapBackend final : public CaptureBackend {
  public:
    explicit LibpcapBackend(LibpcapSettings settings) : settings_(settings) {}

    std::optional<std::vector<Adapter>> ListAdapters() override { return ReadAdapters(); }

    OpenResult Open(const std::string& name) override { return OpenWith(name, settings_); }

    std::vector<OpenResult> OpenEach(const std::vector<std::string>& names) override {
        LibpcapSettings shared = settings_;
        shared.bufferBytes = SharedBufferBytes(settings_.bufferBytes, names.size());
        std::vector<OpenResult> results;
        results.reserve(names.size());
        for (const std::string& name : names) {
            results.push_back(OpenWith(name, shared));
        }
        return results;
    }

    std::optional<HardwareAddress> LookUpHardwareAddress(const std::string& name) override {
        return HardwareAddressOfInterface(name);
    }

    std::optional<std::thread> StartThread(std::function<void()> body) override {
        // std::thread throws std::system_error when no thread can be had and
        // std::bad_alloc when its state cannot be allocated; either way no
        // thread runs, and the caller learns that from the empty result.
        try {
            return std::thread(std::move(body));
        } catch (...) {
            return std::nullopt;
        }
    }

  private:
    static OpenResult OpenWith(const std::string& name, const LibpcapSettings& settings) {
        LiveCapture opened = OpenLiveCapture(name, settings);
        if (!opened.pcap) {
            return {nullptr, opened.error};
        }
        return {std::make_unique<PcapHandle>(std::move(opened.pcap)), OpenError::None};
    }

    LibpcapSettings settings_;
};

}  // namespace

std::unique_ptr<CaptureBackend> MakeLibpcapBackend(LibpcapSettings settings) {
    return std::make_unique<LibpcapBackend>(settings);
}

}  // namespace quillscan
