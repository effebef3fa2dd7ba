// The device list's filter: text in any column, ignoring case and the blanks
// around it; an IPv4 network with a prefix; and when a new filter only
// narrows the one before it.
#include "common/device_filter.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quillscan {
namespace {

using namespace Qt::StringLiterals;

// One device whose every column can be told apart.
DeviceRow Row(const QString& ip, const QString& interfaceName = u"eth0"_s,
              std::optional<bool> sameSubnet = true, bool readable = true) {
    DeviceRow row;
    row.texts = {ip, u"02:51:AA:BB:CC:DD"_s, u"UZ-300 Pro"_s, u"V3.0.12"_s, u"UZ0000004711"_s};
    // The note has no entry in texts. It is made from the place and the readable flag, so the Note
    // cases steer it through these fields.
    row.place.interfaceName = interfaceName;
    // Three states: true, false, and nullopt for unknown. The cases expect the "other subnet" mark
    // for false and its absence for true.
    row.place.sameSubnet = sameSubnet;
    row.readable = readable;
    return row;
}

struct MatchCase {
    // Becomes part of the googletest name through the lambda at the end of the table, so it must
    // be unique and hold only letters, digits or underscores.
    const char* name;
    QString filter;
    DeviceRow row;
    bool matches;
    // googletest finds this by argument-dependent lookup when it prints the parameter; without it
    // a failure would show the struct's raw bytes.
    friend void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name; }
};

class FilterMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(FilterMatch, TellsWhetherTheRowIsShown) {
    const MatchCase& c = GetParam();
    // The filter is built anew for each case, so no case depends on one before it. The message
    // puts the filter in quotes because some differ only in blanks.
    EXPECT_EQ(DeviceFilter(c.filter).Matches(c.row), c.matches)
        << "filter \"" << c.filter.toStdString() << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterMatch,
    testing::Values(
        // No filter.
        MatchCase{"EmptyMatchesAll", u""_s, Row(u"10.0.0.1"_s), true},
        MatchCase{"BlanksAloneMatchAll", u" \t "_s, Row(u"10.0.0.1"_s), true},
        // Text, in each column, ignoring case.
        MatchCase{"PartOfTheIp", u"0.0.1"_s, Row(u"10.0.0.1"_s), true},
        MatchCase{"MacIgnoringCase", u"aa:bb"_s, Row(u"10.0.0.1"_s), true},
        MatchCase{"TypeIgnoringCase", u"uz-300 PRO"_s, Row(u"10.0.0.1"_s), true},
        MatchCase{"OsVersion", u"v3.0.12"_s, Row(u"10.0.0.1"_s), true},
        MatchCase{"Serial", u"4711"_s, Row(u"10.0.0.1"_s), true},
        MatchCase{"NoteAdapter", u"ETH0"_s, Row(u"10.0.0.1"_s), true},
        MatchCase{"NoteOtherSubnetMark", u"other subnet"_s, Row(u"10.0.0.1"_s, u"eth0"_s, false),
                  true},
        MatchCase{"NoOtherSubnetMarkInTheSameSubnet", u"other subnet"_s, Row(u"10.0.0.1"_s), false},
        MatchCase{"NoteUnreadableMark", u"wrong discovery key"_s,
                  Row(u"10.0.0.1"_s, u""_s, std::nullopt, false), true},
        MatchCase{"NotInAnyColumn", u"NVR"_s, Row(u"10.0.0.1"_s), false},
        // Blanks: around the text ignored, inside it kept.
        MatchCase{"BlanksAroundIgnored", u"  10.0.0.1\t"_s, Row(u"10.0.0.1"_s), true},
        MatchCase{"InnerBlankKept", u"300 pro"_s, Row(u"10.0.0.1"_s), true},
        MatchCase{"InnerBlanksMustMatch", u"300  pro"_s, Row(u"10.0.0.1"_s), false},
        // A text is looked for within one column, never across two.
        MatchCase{"NotAcrossColumns", u"10.0.0.102:51"_s, Row(u"10.0.0.1"_s), false},
        // Networks.
        MatchCase{"InTheNetwork", u"192.168.1.0/24"_s, Row(u"192.168.1.77"_s), true},
        MatchCase{"NetworksFirstAddress", u"192.168.1.0/24"_s, Row(u"192.168.1.0"_s), true},
        MatchCase{"NetworksLastAddress", u"192.168.1.0/24"_s, Row(u"192.168.1.255"_s), true},
        MatchCase{"NextNetwork", u"192.168.1.0/24"_s, Row(u"192.168.2.0"_s), false},
        MatchCase{"HostBitsIgnored", u"192.168.1.200/24"_s, Row(u"192.168.1.3"_s), true},
        MatchCase{"OddPrefix", u"10.0.0.0/9"_s, Row(u"10.127.255.255"_s), true},
        MatchCase{"OddPrefixOutside", u"10.0.0.0/9"_s, Row(u"10.128.0.0"_s), false},
        MatchCase{"PrefixZeroIsEveryAddress", u"0.0.0.0/0"_s, Row(u"255.1.2.3"_s), true},
        MatchCase{"Prefix32IsOneAddress", u"10.1.2.3/32"_s, Row(u"10.1.2.3"_s), true},
        MatchCase{"Prefix32OtherAddress", u"10.1.2.3/32"_s, Row(u"10.1.2.4"_s), false},
        MatchCase{"NetworkWithBlanksAround", u" 10.0.0.0/8 "_s, Row(u"10.200.0.1"_s), true},
        MatchCase{"NetworkNeedsADottedIp", u"0.0.0.0/0"_s, Row(u"fe80::1"_s), false},
        MatchCase{"NetworkIsNotText", u"10.0.0.0/8"_s, Row(u"11.0.0.1"_s, u"10.0.0.0/8"_s), false},
        // Not networks, so looked for as text.
        MatchCase{"PrefixOver32IsText", u"10.1.2.3/33"_s, Row(u"10.1.2.3"_s), false},
        MatchCase{"ThreeDigitPrefixIsText", u"10.1.2.3/024"_s, Row(u"10.1.2.3"_s), false},
        MatchCase{"MissingPrefixIsText", u"10.1.2.3/"_s, Row(u"10.1.2.3"_s), false},
        MatchCase{"BadAddressIsText", u"10.1.2.256/24"_s, Row(u"10.1.2.3"_s), false},
        MatchCase{"SlashAloneIsText", u"/24"_s, Row(u"10.1.2.3"_s, u"br/24"_s), true}),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// The new filter, the one it replaces, and whether the first may be said to match a subset of what
// the second matches.
struct NarrowCase {
    const char* name;
    QString narrower;
    QString wider;
    bool narrows;
    friend void PrintTo(const NarrowCase& c, std::ostream* out) { *out << c.name; }
};

class FilterNarrows : public testing::TestWithParam<NarrowCase> {};

TEST_P(FilterNarrows, OnlyWhenEveryMatchOfTheNewIsAMatchOfTheOld) {
    const NarrowCase& c = GetParam();
    const DeviceFilter narrower(c.narrower);
    const DeviceFilter wider(c.wider);
    // The direction matters: the new filter is asked about the old one. Swapped, OneMoreCharacter
    // would ask whether "10.0" narrows "10.0.1", which is false.
    EXPECT_EQ(narrower.Narrows(wider), c.narrows);
    // A refused claim can't be checked on rows: finding rows that both filters match would not
    // contradict it.
    if (!c.narrows) {
        return;
    }
    // The claim checked on rows: nothing the narrower one matches is left
    // out by the wider one.
    const std::vector<DeviceRow> rows{Row(u"10.0.1.5"_s),
                                      Row(u"10.0.10.5"_s),
                                      Row(u"10.0.0.5"_s),
                                      Row(u"10.1.0.5"_s),
                                      Row(u"192.168.1.9"_s),
                                      Row(u"fe80::1"_s),
                                      Row(u"11.0.0.1"_s, u"ETH1"_s),
                                      Row(u"10.0.0.7"_s, u"eth1"_s, false)};
    for (const DeviceRow& row : rows) {
        if (narrower.Matches(row)) {
            EXPECT_TRUE(wider.Matches(row)) << row.texts[kIpColumn].toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterNarrows,
    testing::Values(NarrowCase{"OneMoreCharacter", u"10.0.1"_s, u"10.0"_s, true},
                    NarrowCase{"OneCharacterLess", u"10.0"_s, u"10.0.1"_s, false},
                    NarrowCase{"AnyTextNarrowsNone", u"eth1"_s, u""_s, true},
                    NarrowCase{"AnyNetworkNarrowsNone", u"10.0.0.0/8"_s, u"  "_s, true},
                    NarrowCase{"NoneNarrowsNothing", u""_s, u"eth1"_s, false},
                    NarrowCase{"CaseDoesNotMatter", u"ETH1"_s, u"eth"_s, true},
                    NarrowCase{"TextInTheMiddle", u"10.0.1.5"_s, u"0.1"_s, true},
                    NarrowCase{"OtherText", u"10.1"_s, u"10.0"_s, false},
                    NarrowCase{"SmallerNetwork", u"10.0.0.0/16"_s, u"10.0.0.0/8"_s, true},
                    NarrowCase{"SameNetworkOtherHostBits", u"10.9.9.9/8"_s, u"10.0.0.0/8"_s, true},
                    NarrowCase{"LargerNetwork", u"10.0.0.0/8"_s, u"10.0.0.0/16"_s, false},
                    NarrowCase{"DisjointNetwork", u"11.0.0.0/16"_s, u"10.0.0.0/8"_s, false},
                    NarrowCase{"NetworkAfterText", u"10.0.0.0/8"_s, u"10.0"_s, false},
                    NarrowCase{"TextAfterNetwork", u"10.0"_s, u"10.0.0.0/8"_s, false}),
    [](const testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

TEST(FilterEquality, BlanksAroundMakeNoOtherFilter) {
    EXPECT_EQ(DeviceFilter(u" eth1 "_s), DeviceFilter(u"eth1"_s));
    // Host bits take no part in equality: under /8 both addresses reduce to 10.0.0.0.
    EXPECT_EQ(DeviceFilter(u"10.0.0.9/8"_s), DeviceFilter(u"10.0.0.0/8"_s));
    EXPECT_EQ(DeviceFilter(u"   "_s), DeviceFilter());
    EXPECT_FALSE(DeviceFilter(u"eth1"_s) == DeviceFilter(u"eth"_s));
    EXPECT_TRUE(DeviceFilter(u" "_s).MatchesEveryRow());
    // Prefix 0 covers each IPv4 address but not a row whose IP text is no dotted address, such as
    // fe80::1 in the table above, so it must not count as no filter.
    EXPECT_FALSE(DeviceFilter(u"0.0.0.0/0"_s).MatchesEveryRow());
}

}  // namespace
}  // namespace quillscan
