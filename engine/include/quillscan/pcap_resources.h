// Owners for libpcap's C resources: a capture handle, a device list and a
// compiled filter program. Each is released with its owner, on every path.
#pragma once

#include <pcap/pcap.h>

#include <memory>
#include <string>

namespace quillscan {

struct PcapClose {
    void operator()(pcap_t* handle) const noexcept { pcap_close(handle); }
};
using PcapPtr = std::unique_ptr<pcap_t, PcapClose>;

struct DeviceListFree {
    void operator()(pcap_if_t* list) const noexcept { pcap_freealldevs(list); }
};
using DeviceListPtr = std::unique_ptr<pcap_if_t, DeviceListFree>;

// A compiled filter program. libpcap keeps its own copy of an installed
// program, so the owner may go as soon as pcap_setfilter has returned.
class FilterProgram {
  public:
    FilterProgram() = default;
    ~FilterProgram() {
        if (compiled_) {
            pcap_freecode(&program_);
        }
    }
    FilterProgram(const FilterProgram&) = delete;
    FilterProgram& operator=(const FilterProgram&) = delete;

    // Compiles `text` (optimised) for `handle`; false when it does not compile.
    bool Compile(pcap_t* handle, const std::string& text,
                 bpf_u_int32 netmask = PCAP_NETMASK_UNKNOWN) {
        if (compiled_) {
            pcap_freecode(&program_);
        }
        compiled_ = pcap_compile(handle, &program_, text.c_str(), 1, netmask) == 0;
        return compiled_;
    }
    bpf_program* get() { return &program_; }

  private:
    bpf_program program_{};
    bool compiled_ = false;
};

// Compiles `text` and installs it on `handle`; false when either step fails.
inline bool InstallFilter(pcap_t* handle, const std::string& text,
                          bpf_u_int32 netmask = PCAP_NETMASK_UNKNOWN) {
    FilterProgram program;
    return program.Compile(handle, text, netmask) && pcap_setfilter(handle, program.get()) == 0;
}

}  // namespace quillscan
