/*
 * Creates a libpcap handle, applies the settings, activates it and reduces a failure to NotFound
 * or PermissionDenied.
 */
#include "quillscan/live_capture.h"

#include "quillscan/capture_rights.h"

namespace quillscan {

LiveCapture OpenLiveCapture(const std::string& name, const LibpcapSettings& settings) {
    char error[PCAP_ERRBUF_SIZE] = {};
    PcapPtr pcap(pcap_create(name.c_str(), error));
    if (!pcap) {
        return {nullptr, OpenError::NotFound};
    }
    // libpcap accepts these options only before activation, so they must stay above pcap_activate.
    pcap_set_snaplen(pcap.get(), settings.snapshotLength);
    pcap_set_promisc(pcap.get(), 1);
    pcap_set_timeout(pcap.get(), settings.readTimeoutMs);
    pcap_set_immediate_mode(pcap.get(), settings.immediateMode ? 1 : 0);
    // Zero or less keeps libpcap's own default buffer size.
    if (settings.bufferBytes > 0) {
        pcap_set_buffer_size(pcap.get(), settings.bufferBytes);
    }

    int status = 0;
    {
        // The inner block destroys this object as soon as activation returns, before the status is
        // judged.
        const ScopedCaptureRight right;
        status = pcap_activate(pcap.get());
    }
    if (status < 0) {
        const bool refused =
            status == PCAP_ERROR_PERM_DENIED || status == PCAP_ERROR_PROMISC_PERM_DENIED;
        return {nullptr, refused ? OpenError::PermissionDenied : OpenError::NotFound};
    }
    // A positive status is a warning; the handle works.
    return {std::move(pcap), OpenError::None};
}

}  // namespace quillscan
