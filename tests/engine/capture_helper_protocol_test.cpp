// The pipe protocol between the front ends and quillscan-capture: messages
// are read whole whatever pieces the pipe delivers them in, and anything a
// channel does not carry is refused at its header.
#include "quillscan/capture_helper_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillscan::capture_helper {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;

// What one run of the reader produced. Payloads are copied, so they can be compared after the
// reader is gone.
struct Read {
    std::vector<std::pair<MessageType, Bytes>> messages;
    MessageReader::Fault fault = MessageReader::Fault::None;
    bool midMessage = false;
};

// Feeds `bytes` to a reader in pieces of `piece` bytes.
Read ReadAll(Channel channel, const Bytes& bytes, std::size_t piece) {
    MessageReader reader(channel);
    Read read;
    // The last piece may be shorter: 5 bytes in pieces of 2 arrive as 2, 2 and 1.
    for (std::size_t start = 0; start < bytes.size(); start += piece) {
        const std::span<const std::uint8_t> part(bytes.data() + start,
                                                 std::min(piece, bytes.size() - start));
        // Counts within the current piece only, so it starts at 0 for each one. What is left of an
        // unfinished message is carried over by the reader itself.
        std::size_t offset = 0;
        // One piece can hold several messages or none, so Next is called until it has nothing more
        // to give.
        while (const std::optional<Message> message = reader.Next(part, &offset)) {
            read.messages.emplace_back(message->type,
                                       Bytes(message->payload.begin(), message->payload.end()));
        }
        // An empty result from Next means either that more bytes are needed or that the reader has
        // failed; only the fault tells them apart.
        if (reader.fault() != MessageReader::Fault::None) {
            break;
        }
    }
    read.fault = reader.fault();
    read.midMessage = reader.midMessage();
    return read;
}

// Builds the three header bytes alone, high length byte first: 257 becomes 0x01, 0x01. No payload
// follows, so a test can announce lengths it never delivers.
Bytes Header(std::uint8_t type, std::size_t length) {
    return {type, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(CaptureHelperProtocol, MessagesAreWrittenAsTypeLengthAndPayload) {
    Bytes out;
    // A length of 256 shows the byte order: it is written 0x01, 0x00, and swapped bytes would read
    // as 1.
    const Bytes frame(256, 0xAB);
    AppendMessage(out, MessageType::Send, frame);
    AppendMessage(out, MessageType::Stop);
    // Checked with ASSERT because the iterator arithmetic below needs at least three bytes.
    ASSERT_EQ(out.size(), 3u + 256u + 3u);
    EXPECT_THAT(Bytes(out.begin(), out.begin() + 3), ElementsAre('S', 0x01, 0x00));
    EXPECT_THAT(Bytes(out.end() - 3, out.end()), ElementsAre('Q', 0x00, 0x00));
}

// Whatever the pipe's pieces, the same messages come out.
class PieceSizes : public ::testing::TestWithParam<std::size_t> {};
// The stream below is 17 + 259 + 3 = 279 bytes. Pieces of 1 and 2 split the headers, 3 is exactly
// a header, and 259 is the size of the longest message yet ends 17 bytes before that message does.
// 4096 delivers everything at once.
INSTANTIATE_TEST_SUITE_P(Pieces, PieceSizes, ::testing::Values(1, 2, 3, 7, 259, 4096));

TEST_P(PieceSizes, GiveTheSameMessages) {
    Bytes stream;
    // 14 and 256 are the ends of the accepted range for a frame; the refusal cases below cover 13
    // and 257.
    const Bytes shortest(14, 0x11);
    const Bytes longest(256, 0x22);
    AppendMessage(stream, MessageType::Frame, shortest);
    AppendMessage(stream, MessageType::Frame, longest);
    AppendMessage(stream, MessageType::Ended);
    const Read read = ReadAll(Channel::Frames, stream, GetParam());
    EXPECT_EQ(read.fault, MessageReader::Fault::None);
    EXPECT_FALSE(read.midMessage);
    // The indexing below needs all three messages to be there.
    ASSERT_EQ(read.messages.size(), 3u);
    EXPECT_EQ(read.messages[0].first, MessageType::Frame);
    EXPECT_EQ(read.messages[0].second, shortest);
    EXPECT_EQ(read.messages[1].second, longest);
    EXPECT_EQ(read.messages[2].first, MessageType::Ended);
    EXPECT_TRUE(read.messages[2].second.empty());
}

struct RefusalCase {
    const char* name;
    Channel channel;
    Bytes bytes;
    MessageReader::Fault fault;
    friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Each is refused at its header: no payload has to arrive first, and no
// message of it is handed out.
TEST_P(Refusals, AtTheHeader) {
    const RefusalCase& c = GetParam();
    // The bytes are fed singly and end with the header, so the fault has to come from the header
    // alone.
    const Read read = ReadAll(c.channel, c.bytes, 1);
    EXPECT_TRUE(read.messages.empty());
    EXPECT_EQ(read.fault, c.fault);
}

using Fault = MessageReader::Fault;

// The channel decides which types are known: a 20-byte F, a 9-byte O and a 256-byte S are refused
// as unknown here only because they arrive on the wrong channel. For a known type the length
// decides. S takes exactly 256, so both 255 and 257 are refused, and Q takes no payload at all.
INSTANTIATE_TEST_SUITE_P(
    Headers, Refusals,
    ::testing::Values(
        RefusalCase{"unknown_command", Channel::Commands, Header('X', 0), Fault::UnknownType},
        RefusalCase{"frame_as_command", Channel::Commands, Header('F', 20), Fault::UnknownType},
        RefusalCase{"reply_as_command", Channel::Commands, Header('O', 9), Fault::UnknownType},
        RefusalCase{"send_too_long", Channel::Commands, Header('S', 257), Fault::BadLength},
        RefusalCase{"send_too_short", Channel::Commands, Header('S', 255), Fault::BadLength},
        RefusalCase{"send_longest_length", Channel::Commands, Header('S', 0xFFFF),
                    Fault::BadLength},
        RefusalCase{"stop_with_payload", Channel::Commands, Header('Q', 1), Fault::BadLength},
        RefusalCase{"frame_too_long", Channel::Frames, Header('F', 257), Fault::BadLength},
        RefusalCase{"frame_shorter_than_ethernet", Channel::Frames, Header('F', 13),
                    Fault::BadLength},
        RefusalCase{"command_on_frames", Channel::Frames, Header('S', 256), Fault::UnknownType},
        RefusalCase{"opened_too_short", Channel::Replies, Header('O', 8), Fault::BadLength},
        RefusalCase{"send_result_empty", Channel::Replies, Header('R', 0), Fault::BadLength},
        RefusalCase{"zero_type", Channel::Replies, Header(0, 0), Fault::UnknownType}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureHelperProtocol, NothingIsTakenAfterAFault) {
    // Both messages fit in one 64-byte piece, so the reader has to stop in the middle of a piece.
    // The valid Stop behind the bad header must not come out, since nothing in the stream marks
    // where a next message would start.
    Bytes stream = Concat({Header('X', 0)});
    AppendMessage(stream, MessageType::Stop);
    const Read read = ReadAll(Channel::Commands, stream, 64);
    EXPECT_TRUE(read.messages.empty());
    EXPECT_EQ(read.fault, Fault::UnknownType);
}

TEST(CaptureHelperProtocol, AMessageCutShortIsSeenAsOne) {
    Bytes stream;
    AppendMessage(stream, MessageType::Stop);
    // A Send whose header promises 256 bytes, of which 100 came.
    Bytes cut = Concat({Header('S', 256), Bytes(100, 0)});
    stream.insert(stream.end(), cut.begin(), cut.end());
    // 106 bytes in pieces of 16: the first piece holds the whole Stop and the first 13 bytes of
    // the Send.
    const Read read = ReadAll(Channel::Commands, stream, 16);
    ASSERT_EQ(read.messages.size(), 1u);
    EXPECT_EQ(read.messages[0].first, MessageType::Stop);
    // Running out of bytes is no fault, as the rest might still come. At the end of the stream the
    // caller has to ask midMessage to notice the cut.
    EXPECT_EQ(read.fault, Fault::None);
    EXPECT_TRUE(read.midMessage);
    // A lone header byte is part of a message too.
    EXPECT_TRUE(ReadAll(Channel::Commands, Bytes{'S'}, 1).midMessage);
}

// The Opened payload, byte by byte as the man page documents it.
TEST(CaptureHelperProtocol, OpenedPayloadLayout) {
    OpenedReply reply;
    reply.status = OpenStatus::Opened;
    reply.filterInstalled = true;
    reply.hardwareAddress = HardwareAddress{0x02, 0x51, 0x00, 0x00, 0x00, 0x09};
    // The order is status, filter flag, address flag and six address bytes.
    EXPECT_THAT(EncodeOpened(reply), ElementsAre(0, 1, 1, 0x02, 0x51, 0x00, 0x00, 0x00, 0x09));

    // The address flag is 0, so the six zero bytes are filler and must decode to no address rather
    // than to an all-zero one.
    const Bytes denied{2, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::optional<OpenedReply> decoded = DecodeOpened(denied);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->status, OpenStatus::PermissionDenied);
    EXPECT_FALSE(decoded->filterInstalled);
    EXPECT_FALSE(decoded->hardwareAddress.has_value());

    const std::optional<OpenedReply> withAddress =
        DecodeOpened(Bytes{0, 1, 1, 0x02, 0x51, 0x00, 0x00, 0x00, 0x09});
    // Both optionals are checked, because the next line dereferences one through the other.
    ASSERT_TRUE(withAddress && withAddress->hardwareAddress);
    EXPECT_THAT(*withAddress->hardwareAddress, ElementsAreArray(*reply.hardwareAddress));
}

TEST(CaptureHelperProtocol, MalformedOpenedPayloadsAreRefused) {
    // Each payload breaks one rule: a status of 4, a filter flag of 2, an address flag of 2, then
    // 8 and 10 bytes where exactly 9 are required. Flags must be 0 or 1; other values are not read
    // as true.
    for (const Bytes& payload :
         {Bytes{4, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{0, 2, 0, 0, 0, 0, 0, 0, 0},
          Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0}, Bytes{0, 0, 0, 0, 0, 0, 0, 0}, Bytes(10, 0)}) {
        EXPECT_FALSE(DecodeOpened(payload).has_value()) << ::testing::PrintToString(payload);
    }
}

}  // namespace
}  // namespace quillscan::capture_helper
