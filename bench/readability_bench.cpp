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
    long misses = 0;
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
        misses += quillscan::IsReadable(quillscan::DecodeDiscoveryReply(schedule, copy)) ? 1 : 0;
    }

    // A random byte is printable with p = 95/256 and ends the text with
    // q = 1/256; the IP text needs 1..16 printable bytes, the MAC text 0..16.
    const double p = 95.0 / 256.0;
    const double q = 1.0 / 256.0;
    double ip = std::pow(p, 16);
    double mac = std::pow(p, 16);
    for (int k = 0; k < 16; ++k) {
        mac += std::pow(p, k) * q;
        ip += k > 0 ? std::pow(p, k) * q : 0.0;
    }
    std::printf("wrong keys tried:        %ld\n", trials);
    std::printf("read as a device:        %ld\n", misses);
    std::printf("miss rate, measured:     %.3g (%.2f per 100,000)\n",
                static_cast<double>(misses) / static_cast<double>(trials),
                1e5 * static_cast<double>(misses) / static_cast<double>(trials));
    std::printf("miss rate, predicted:    %.3g (%.2f per 100,000)\n", ip * mac, 1e5 * ip * mac);
    return 0;
}
