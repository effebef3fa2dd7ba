// How often a reply decrypted under a wrong key still reads as a device's
// texts (IsReadable): a genuine reply, encrypted as a device does, decoded
// under random keys. Prints the count of misses, the rate, and the rate that
// the rule's arithmetic predicts.
//
//   readability_bench [TRIALS]     (default 1,000,000)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "quillscan/device_record.h"
#include "quillscan/frames.h"
#include "uzsim/reply_frames.h"

int main(int argc, char* argv[]) {
    const long trials = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1'000'000;
    if (trials <= 0) {
        std::fprintf(stderr, "usage: readability_bench [TRIALS]\n");
        return 2;
    }
    namespace uzsim = quillscan::uzsim;
    const uzsim::SimulatedDevice device{"192.168.10.77", "54c4.15aa.0102", "UZ-2CD2T46",
                                        "V5.5.80 build 190910", "UZ2CD2T4620190101AACH"};
    const uzsim::BodyCipher cipher(uzsim::KeyMaterialFromText("ABCDEFG"));
    const quillscan::Frame reply = uzsim::BuildReplyFrame(cipher, device, uzsim::ReplyHeader{});

    std::mt19937_64 random(std::random_device{}());
    quillscan::ReplyKeySchedule schedule;
    long addressMisses = 0;  // the address texts read as a device's
    long textMisses = 0;     // the other texts are displayable
    long misses = 0;         // both: the record is readable
    for (long trial = 0; trial < trials; ++trial) {
        std::string key(16, '\0');
        for (char& c : key) {
            c = static_cast<char>(random() & 0xFF);
        }
        if (quillscan::PrepareReplyKey(schedule, std::string_view(key)) != 0) {
            std::fprintf(stderr, "the cipher could not be set up\n");
            return 1;
        }
        quillscan::Frame copy = reply;
        const quillscan::DeviceRecord record = quillscan::DecodeDiscoveryReply(schedule, copy);
        addressMisses += quillscan::HasReadableAddresses(record) ? 1 : 0;
        textMisses += quillscan::HasDisplayableTexts(record) ? 1 : 0;
        misses += quillscan::IsReadable(record) ? 1 : 0;
    }

    // A random byte ends a text with q = 1/256. An address text's byte is
    // printable with 95/256; the IP text needs 1..16 of them, the MAC text
    // 0..16. Another text's byte is displayable with 226/256 (all but zero,
    // 28 control bytes and DEL); the type and OS version take 0..32 of them,
    // the serial number 0..30. The blocks decrypt independently, so the
    // parts multiply.
    const double q = 1.0 / 256.0;
    const auto passes = [q](double p, int width, int least) {
        double rate = std::pow(p, width);
        for (int k = least; k < width; ++k) {
            rate += std::pow(p, k) * q;
        }
        return rate;
    };
    const double addresses = passes(95.0 / 256.0, 16, 1) * passes(95.0 / 256.0, 16, 0);
    const double texts =
        passes(226.0 / 256.0, 32, 0) * passes(226.0 / 256.0, 32, 0) * passes(226.0 / 256.0, 30, 0);
    const auto rate = [trials](long count) {
        return static_cast<double>(count) / static_cast<double>(trials);
    };
    std::printf("wrong keys tried:                  %ld\n", trials);
    std::printf("address texts read, measured:      %ld (%.3g; predicted %.3g)\n", addressMisses,
                rate(addressMisses), addresses);
    std::printf("other texts displayable, measured: %ld (%.3g; predicted %.3g)\n", textMisses,
                rate(textMisses), texts);
    std::printf("read as a device, measured:        %ld (%.3g)\n", misses, rate(misses));
    std::printf("miss rate, from the measured parts: %.3g (%.3g per 100,000)\n",
                rate(addressMisses) * rate(textMisses),
                1e5 * rate(addressMisses) * rate(textMisses));
    std::printf("miss rate, predicted:               %.3g (%.3g per 100,000)\n", addresses * texts,
                1e5 * addresses * texts);
    return 0;
}
