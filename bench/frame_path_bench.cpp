// The path of one captured frame (working copy, acceptance test, decryption
// and decoding, AddIfNew), its parts, and the same decoding done with the
// low-level AES calls that OpenSSL 3 deprecates, side by side.

// The low-level AES interface is deprecated in OpenSSL 3; it is measured here
// only as the baseline that the EVP path replaced.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quillscan/device_table.h"
#include "quillscan/frames.h"
#include "uzsim/reply_frames.h"

namespace {

using quillscan::DeviceRecord;
using quillscan::DeviceTable;
using quillscan::Frame;
using quillscan::ReplyKeySchedule;

using quillscan::kReplyBlockSize;
using quillscan::kReplyBodyLength;
using quillscan::kReplyBodyOffset;
using quillscan::uzsim::KeyMaterial;

// The body with its last chunk padded to a whole block: twelve blocks, and
// the six bytes past the body that padding covers.
constexpr std::size_t kPaddedBodyLength =
    (kReplyBodyLength + kReplyBlockSize - 1) / kReplyBlockSize * kReplyBlockSize;
constexpr std::size_t kPadding = kPaddedBodyLength - kReplyBodyLength;
static_assert(kPaddedBodyLength == 192 && kPadding == 6);

constexpr std::string_view kKeyText = "QUILLSC";
constexpr KeyMaterial kKeyMaterial = {'Q', 'U', 'I', 'L', 'L', 'S', 'C'};

// Frames that a burst of new devices brings in before the table is reset.
constexpr int kNewDeviceBatch = 256;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// A bare AES-128-ECB decryption context, for the baselines.
CipherContext MakeDecryptContext(const KeyMaterial& key) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        throw std::runtime_error("cipher set-up failed");
    }
    return context;
}

std::string DeviceIp(int device) {
    return "10." + std::to_string(device >> 16) + "." + std::to_string((device >> 8) & 0xFF) + "." +
           std::to_string(device & 0xFF);
}

// A reply as device number `device` sends it, built by the simulator's
// library: texts laid out in the body and bytes 20..195 encrypted block by
// block; as captured, a little longer than the 256 bytes that the working
// copy takes.
std::vector<std::uint8_t> CapturedReply(int device) {
    namespace uzsim = quillscan::uzsim;
    const uzsim::BodyCipher cipher(kKeyMaterial);
    uzsim::ReplyHeader header;
    header.destination.fill(0xFF);
    const uzsim::SimulatedDevice texts{DeviceIp(device), "001A2B3C4D5E", "UZ-2400",
                                       "4.2.1 build 77", "SN" + std::to_string(100000 + device)};
    const Frame reply = uzsim::BuildReplyFrame(cipher, texts, header);
    std::vector<std::uint8_t> frame(300, 0);
    std::copy(reply.begin(), reply.end(), frame.begin());
    return frame;
}

DeviceRecord RecordOf(int device) {
    DeviceRecord record{};
    const std::string ip = DeviceIp(device);
    std::copy(ip.begin(), ip.end(), record.ip.begin());
    return record;
}

ReplyKeySchedule PreparedSchedule() {
    ReplyKeySchedule schedule;
    if (quillscan::PrepareReplyKey(schedule, kKeyText) != 0) {
        throw std::runtime_error("PrepareReplyKey failed");
    }
    return schedule;
}

void Fill(DeviceTable& table, int entries) {
    table.Clear();
    for (int device = 0; device < entries; ++device) {
        table.AddIfNew(RecordOf(device));
    }
}

// The whole path as the capture worker runs it for one frame.
inline void HandleFrame(ReplyKeySchedule& schedule, DeviceTable& table,
                        const std::uint8_t* captured) {
    Frame workingCopy;
    std::memcpy(workingCopy.data(), captured, workingCopy.size());
    if (!quillscan::IsDiscoveryReply(workingCopy)) {
        return;
    }
    const DeviceRecord record = quillscan::DecodeDiscoveryReply(schedule, workingCopy);
    table.AddIfNew(record);
}

bool DecodesTo(ReplyKeySchedule& schedule, const std::vector<std::uint8_t>& captured, int device) {
    Frame workingCopy;
    std::memcpy(workingCopy.data(), captured.data(), workingCopy.size());
    const DeviceRecord record = quillscan::DecodeDiscoveryReply(schedule, workingCopy);
    return quillscan::IsDiscoveryReply(workingCopy) &&
           quillscan::FieldText(record.ip) == DeviceIp(device);
}

// ---------------------------------------------------------------------------
// The whole path, into a table of N entries.

// A device that is already listed answers again (the common case: every
// device answers more than once). Its entry is the last one, where a linear
// search would look last.
void BM_FramePath_ListedIp(benchmark::State& state) {
    const int entries = static_cast<int>(state.range(0));
    ReplyKeySchedule schedule = PreparedSchedule();
    DeviceTable table;
    Fill(table, entries);
    const std::vector<std::uint8_t> captured = CapturedReply(entries - 1);
    if (!DecodesTo(schedule, captured, entries - 1)) {
        state.SkipWithError("the captured reply does not decode");
        return;
    }
    for (auto _ : state) {
        HandleFrame(schedule, table, captured.data());
        benchmark::ClobberMemory();
    }
    if (table.Snapshot().size() != static_cast<std::size_t>(entries)) {
        state.SkipWithError("a listed device was added again");
    }
}
BENCHMARK(BM_FramePath_ListedIp)->Arg(1)->Arg(1000)->Arg(10000);

// A new device each frame. The table grows by one entry per frame, so every
// kNewDeviceBatch frames it is cleared and refilled to N entries outside the
// timing: within a batch it holds N to N + 255 entries. With `watched`, a
// watcher thread waits for the table to grow, as a watch mode does, so that
// appends that find it asleep pay for waking it.
void NewIpPath(benchmark::State& state, bool watched) {
    const int entries = static_cast<int>(state.range(0));
    ReplyKeySchedule schedule = PreparedSchedule();
    DeviceTable table;
    std::vector<std::vector<std::uint8_t>> replies;
    for (int i = 0; i < kNewDeviceBatch; ++i) {
        replies.push_back(CapturedReply(entries + i));
    }
    if (!DecodesTo(schedule, replies.back(), entries + kNewDeviceBatch - 1)) {
        state.SkipWithError("the captured reply does not decode");
        return;
    }
    std::jthread watcher;
    if (watched) {
        watcher = std::jthread([&table](std::stop_token stop) {
            std::size_t seen = 0;
            while (!stop.stop_requested()) {
                static_cast<void>(table.WaitForMoreThan(seen, std::chrono::seconds(1), stop));
                seen = table.Size();
            }
        });
    }
    int next = kNewDeviceBatch;
    for (auto _ : state) {
        if (next == kNewDeviceBatch) {
            state.PauseTiming();
            Fill(table, entries);
            next = 0;
            state.ResumeTiming();
        }
        HandleFrame(schedule, table, replies[static_cast<std::size_t>(next++)].data());
        benchmark::ClobberMemory();
    }
    if (table.Snapshot().size() != static_cast<std::size_t>(entries + next)) {
        state.SkipWithError("a new device was not added");
    }
}

void BM_FramePath_NewIp(benchmark::State& state) {
    NewIpPath(state, false);
}
BENCHMARK(BM_FramePath_NewIp)->Arg(1)->Arg(1000)->Arg(10000);

void BM_FramePath_NewIpWatched(benchmark::State& state) {
    NewIpPath(state, true);
}
BENCHMARK(BM_FramePath_NewIpWatched)->Arg(1)->Arg(1000)->Arg(10000);

// ---------------------------------------------------------------------------
// The decode path without AddIfNew: working copy, test, decryption, record.

void BM_DecodePath_Evp(benchmark::State& state) {
    ReplyKeySchedule schedule = PreparedSchedule();
    const std::vector<std::uint8_t> captured = CapturedReply(7);
    if (!DecodesTo(schedule, captured, 7)) {
        state.SkipWithError("the captured reply does not decode");
        return;
    }
    for (auto _ : state) {
        Frame workingCopy;
        std::memcpy(workingCopy.data(), captured.data(), workingCopy.size());
        if (quillscan::IsDiscoveryReply(workingCopy)) {
            DeviceRecord record = quillscan::DecodeDiscoveryReply(schedule, workingCopy);
            benchmark::DoNotOptimize(record);
        }
    }
}
BENCHMARK(BM_DecodePath_Evp);

// DecodeDiscoveryReply alone, over one working copy again and again: AES
// takes the same time whatever the bytes, so the copy can be left out.
void BM_DecodeOnly_Evp(benchmark::State& state) {
    ReplyKeySchedule schedule = PreparedSchedule();
    const std::vector<std::uint8_t> captured = CapturedReply(7);
    Frame workingCopy;
    std::memcpy(workingCopy.data(), captured.data(), workingCopy.size());
    for (auto _ : state) {
        DeviceRecord record = quillscan::DecodeDiscoveryReply(schedule, workingCopy);
        benchmark::DoNotOptimize(record);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DecodeOnly_Evp);

// The same path over AES_set_decrypt_key / AES_decrypt, chunk by chunk: the
// eleven whole blocks in place, the last ten bytes through a zero-padded
// block.
void LegacyDecryptBody(const AES_KEY& key, Frame& frame) {
    for (std::size_t position = kReplyBodyOffset, remaining = kReplyBodyLength; remaining > 0;
         position += kReplyBlockSize, remaining -= std::min(remaining, kReplyBlockSize)) {
        const std::size_t n = std::min(remaining, kReplyBlockSize);
        std::array<unsigned char, kReplyBlockSize> in{};
        std::array<unsigned char, kReplyBlockSize> out{};
        std::memcpy(in.data(), frame.data() + position, n);
        AES_decrypt(in.data(), out.data(), &key);
        std::memcpy(frame.data() + position, out.data(), n);
    }
}

template <std::size_t N>
void CopyRange(const Frame& frame, quillscan::FrameRange range, std::array<char, N>& field) {
    std::memcpy(field.data(), frame.data() + range.offset, range.length);
}

DeviceRecord RecordFromDecrypted(const Frame& frame) {
    DeviceRecord record{};
    CopyRange(frame, quillscan::kIpTextRange, record.ip);
    CopyRange(frame, quillscan::kMacTextRange, record.mac);
    CopyRange(frame, quillscan::kDeviceTypeTextRange, record.deviceType);
    CopyRange(frame, quillscan::kOsVersionTextRange, record.osVersion);
    CopyRange(frame, quillscan::kSerialNumberTextRange, record.serialNumber);
    return record;
}

DeviceRecord LegacyDecode(const AES_KEY& key, Frame& frame) {
    LegacyDecryptBody(key, frame);
    return RecordFromDecrypted(frame);
}

void BM_DecodePath_LegacyAes(benchmark::State& state) {
    AES_KEY key;
    AES_set_decrypt_key(kKeyMaterial.data(), 128, &key);
    const std::vector<std::uint8_t> captured = CapturedReply(7);
    {
        Frame check;
        std::memcpy(check.data(), captured.data(), check.size());
        if (quillscan::FieldText(LegacyDecode(key, check).ip) != DeviceIp(7)) {
            state.SkipWithError("the captured reply does not decode");
            return;
        }
    }
    for (auto _ : state) {
        Frame workingCopy;
        std::memcpy(workingCopy.data(), captured.data(), workingCopy.size());
        if (quillscan::IsDiscoveryReply(workingCopy)) {
            DeviceRecord record = LegacyDecode(key, workingCopy);
            benchmark::DoNotOptimize(record);
        }
    }
}
BENCHMARK(BM_DecodePath_LegacyAes);

// The decode path with the whole body in one EVP call, as a sketch of a
// faster DecryptReplyBody: bytes 206..211 are set aside and zeroed, so that
// the last chunk goes through as its ten bytes and six zero bytes, decrypted
// in place with the eleven blocks before it, and then put back.
void SingleCallDecryptBody(EVP_CIPHER_CTX* context, Frame& frame) {
    constexpr std::size_t kBodyEnd = quillscan::kReplyBodyRange.end();
    std::array<std::uint8_t, kPadding> setAside{};
    std::memcpy(setAside.data(), frame.data() + kBodyEnd, setAside.size());
    std::memset(frame.data() + kBodyEnd, 0, setAside.size());
    int written = 0;
    EVP_DecryptUpdate(context, frame.data() + kReplyBodyOffset, &written,
                      frame.data() + kReplyBodyOffset, static_cast<int>(kPaddedBodyLength));
    std::memcpy(frame.data() + kBodyEnd, setAside.data(), setAside.size());
}

void BM_DecodePath_SingleCallSketch(benchmark::State& state) {
    const CipherContext context = MakeDecryptContext(kKeyMaterial);
    const std::vector<std::uint8_t> captured = CapturedReply(7);
    {
        // Same bytes as the engine's decryption, the untouched ones included.
        ReplyKeySchedule schedule = PreparedSchedule();
        Frame engine;
        std::memcpy(engine.data(), captured.data(), engine.size());
        for (std::size_t i = 200; i < engine.size(); ++i) {
            engine[i] = static_cast<std::uint8_t>(i);
        }
        Frame sketch = engine;
        quillscan::DecryptReplyBody(schedule, engine);
        SingleCallDecryptBody(context.get(), sketch);
        if (engine != sketch) {
            state.SkipWithError("the sketch decrypts differently");
            return;
        }
    }
    for (auto _ : state) {
        Frame workingCopy;
        std::memcpy(workingCopy.data(), captured.data(), workingCopy.size());
        if (quillscan::IsDiscoveryReply(workingCopy)) {
            SingleCallDecryptBody(context.get(), workingCopy);
            DeviceRecord record = RecordFromDecrypted(workingCopy);
            benchmark::DoNotOptimize(record);
        }
    }
}
BENCHMARK(BM_DecodePath_SingleCallSketch);

// Everything of the decode path but the decryption: the working copy, the
// test and the record fill. What this costs is left over for the cipher
// when the path is held against the bare decryption.
void BM_DecodePath_WithoutDecryption(benchmark::State& state) {
    const std::vector<std::uint8_t> captured = CapturedReply(7);
    for (auto _ : state) {
        Frame workingCopy;
        std::memcpy(workingCopy.data(), captured.data(), workingCopy.size());
        if (quillscan::IsDiscoveryReply(workingCopy)) {
            DeviceRecord record = RecordFromDecrypted(workingCopy);
            benchmark::DoNotOptimize(record);
        }
    }
}
BENCHMARK(BM_DecodePath_WithoutDecryption);

// ---------------------------------------------------------------------------
// Bare decryption of twelve blocks, the floor of the decode path.

void BM_BareEvp_TwelveBlocksOneCall(benchmark::State& state) {
    const CipherContext context = MakeDecryptContext(kKeyMaterial);
    const std::vector<std::uint8_t> captured = CapturedReply(7);
    std::array<unsigned char, kPaddedBodyLength> in{};
    std::memcpy(in.data(), captured.data() + kReplyBodyOffset, in.size());
    std::array<unsigned char, kPaddedBodyLength> out{};
    for (auto _ : state) {
        int written = 0;
        EVP_DecryptUpdate(context.get(), out.data(), &written, in.data(),
                          static_cast<int>(kPaddedBodyLength));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareEvp_TwelveBlocksOneCall);

void BM_BareEvp_TwelveBlocksTwelveCalls(benchmark::State& state) {
    const CipherContext context = MakeDecryptContext(kKeyMaterial);
    const std::vector<std::uint8_t> captured = CapturedReply(7);
    std::array<unsigned char, kPaddedBodyLength> in{};
    std::memcpy(in.data(), captured.data() + kReplyBodyOffset, in.size());
    std::array<unsigned char, kPaddedBodyLength> out{};
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < kPaddedBodyLength; offset += kReplyBlockSize) {
            int written = 0;
            EVP_DecryptUpdate(context.get(), out.data() + offset, &written, in.data() + offset,
                              static_cast<int>(kReplyBlockSize));
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareEvp_TwelveBlocksTwelveCalls);

void BM_BareLegacyAes_TwelveBlocks(benchmark::State& state) {
    AES_KEY key;
    AES_set_decrypt_key(kKeyMaterial.data(), 128, &key);
    const std::vector<std::uint8_t> captured = CapturedReply(7);
    std::array<unsigned char, kPaddedBodyLength> in{};
    std::memcpy(in.data(), captured.data() + kReplyBodyOffset, in.size());
    std::array<unsigned char, kPaddedBodyLength> out{};
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < kPaddedBodyLength; offset += kReplyBlockSize) {
            AES_decrypt(in.data() + offset, out.data() + offset, &key);
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_BareLegacyAes_TwelveBlocks);

// ---------------------------------------------------------------------------
// The table's part of one poll of the scan job: N entries, of which the last
// `new` have arrived since the poll before, which showed the others. The job
// needs those `new` entries and the count.

std::vector<std::vector<std::int64_t>> PollArguments() {
    return {{1000, 10000, 50000}, {0, 10}};
}

// A copy of the whole table, of which the entries past the shown ones are used.
void BM_Poll_FullCopy(benchmark::State& state) {
    const auto entries = static_cast<int>(state.range(0));
    const auto shown = static_cast<std::size_t>(entries - state.range(1));
    DeviceTable table;
    Fill(table, entries);
    for (auto _ : state) {
        std::vector<DeviceRecord> copy = table.Snapshot();
        benchmark::DoNotOptimize(copy.data() + shown);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0) *
                            static_cast<std::int64_t>(sizeof(DeviceRecord)));
}
BENCHMARK(BM_Poll_FullCopy)->ArgsProduct(PollArguments())->ArgNames({"entries", "new"});

// A copy of the entries past the shown ones only.
void BM_Poll_Tail(benchmark::State& state) {
    const auto entries = static_cast<int>(state.range(0));
    const auto shown = static_cast<std::size_t>(entries - state.range(1));
    DeviceTable table;
    Fill(table, entries);
    if (table.SnapshotFrom(shown).size() != static_cast<std::size_t>(state.range(1))) {
        state.SkipWithError("the tail is not the new entries");
        return;
    }
    for (auto _ : state) {
        std::vector<DeviceRecord> tail = table.SnapshotFrom(shown);
        benchmark::DoNotOptimize(tail.data());
    }
}
BENCHMARK(BM_Poll_Tail)->ArgsProduct(PollArguments())->ArgNames({"entries", "new"});

// The count alone.
void BM_Poll_Size(benchmark::State& state) {
    DeviceTable table;
    Fill(table, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.Size());
    }
}
BENCHMARK(BM_Poll_Size)->Arg(1000)->Arg(10000)->Arg(50000)->ArgName("entries");

}  // namespace
