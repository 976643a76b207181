// The decoder's handling of each field and byte, and the reasons it gives for a refused line.
#include "transfer/target.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "transfer/destination.hpp"
#include "transfer/target_lines.hpp"

namespace envio {
namespace {

using namespace target_lines;

TEST(TargetDecode, StoresEveryField) {
    target t;
    ASSERT_TRUE(decodeTarget(
        " {\"Version\":1,\"Port\":65535,\"Type\":\"target\",\"Device\":\"Caf\\u00e9 \\\"A\\\"\","
        "\"Name\":\"a\\/b\\\\c\\b\\f\\n\\r\\t\",\"Extensions\":\".zip\",\"Route\":\"" +
            kRoute + "\",\"Session\":\"" + kSession + "\",\"MaxBytes\":-9223372036854775808} ",
        t));
    EXPECT_EQ(t.Version, 1);
    EXPECT_EQ(t.Port, 65535);
    EXPECT_EQ(t.Type, "target");
    EXPECT_EQ(t.Device, "Caf\xC3\xA9 \"A\"");
    EXPECT_EQ(t.Name, "a/b\\c\b\f\n\r\t");
    EXPECT_EQ(t.Extensions, ".zip");
    EXPECT_EQ(t.Route, kRoute);
    EXPECT_EQ(t.Session, kSession);
    EXPECT_EQ(t.MaxBytes, std::numeric_limits<std::int64_t>::min());
}

// The records other tests offer: each line decodes to its record, which is valid.
TEST(TargetDecode, TheTestsRecordsAsTheirLines) {
    const testing::Destination other{.port = 9, .device = "Meu celular", .extensions = ".zip",
                                     .route = "00000000-0000-4000-8000-000000000001",
                                     .maxBytes = 1};
    const std::vector<std::pair<std::string, target>> records = {
        {testing::destinationLine(), testing::destination()},
        {testing::destinationLine(other), testing::destination(other)},
        {testing::idleLine("Meu celular"), testing::idle("Meu celular")},
    };
    for (const auto& [line, want] : records) {
        target t;
        ASSERT_TRUE(decodeTarget(line, t)) << line;
        EXPECT_TRUE(t.valid()) << line;
        // peer is left out, since a line does not carry it.
        EXPECT_EQ(std::tie(t.Version, t.Port, t.Type, t.Device, t.Name, t.Extensions, t.Route,
                           t.Session, t.MaxBytes),
                  std::tie(want.Version, want.Port, want.Type, want.Device, want.Name,
                           want.Extensions, want.Route, want.Session, want.MaxBytes))
            << line;
    }
}

// The rows sit on both sides of the 64-bit limits. 18446744073709551616 is 2^64 and would wrap to
// 0, and 92233720368547758070 is ten times the maximum and would wrap to -10, so a check made only
// on the final value would miss both.
TEST(TargetDecode, IntegerRange) {
    const struct {
        std::string text;
        bool ok;
        std::int64_t value;
    } rows[] = {
        {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"18446744073709551616", false, 0},
        {"92233720368547758070", false, 0},
        {"-0", true, 0},
        {"0", true, 0},
        {"7", true, 7},
        {"-42", true, -42},
    };
    for (const auto& row : rows) {
        target t;
        // Parentheses rather than = also allow a conversion to bool that is explicit.
        const bool ok(decodeTarget(R"({"MaxBytes":)" + row.text + "}", t));
        EXPECT_EQ(ok, row.ok) << row.text;
        if (ok) {
            EXPECT_EQ(t.MaxBytes, row.value) << row.text;
        }
    }
}

// String contents exactly as stored, after escapes and replacement of what is not UTF-8.
TEST(TargetDecode, StringContents) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Bad UTF-8 gets one U+FFFD for each byte, not one for the whole sequence: E2 82 before a
    // letter gives two. An unpaired escaped surrogate gives one. D83D and DE00 are a pair: 0x3D *
    // 0x400 + 0x200 + 0x10000 = 0x1F600, stored as F0 9F 98 80. Of two high surrogates in a row,
    // only the second pairs with the low one. The literal is split before A and b because a hex
    // escape would take the letter as a further digit.
    const struct {
        std::string label;
        std::string json;  // between the quotes
        std::string stored;
    } rows[] = {
        {"cut-off three-byte sequence then letter",
         "\xE2\x82"
         "A",
         fffd + fffd + "A"},
        {"cut-off four-byte sequence at the end", "\xF0\x9F\x98", fffd + fffd + fffd},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a" + fffd + "b"},
        {"overlong two-byte NUL", "\xC0\x80", fffd + fffd},
        {"overlong three-byte", "\xE0\x80\xAF", fffd + fffd + fffd},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"lead byte F5", "\xF5", fffd},
        {"byte FF", "\xFF", fffd},
        {"valid sequences kept", "\xC3\xA9\xED\x9F\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xF0\x9F\x98\x80",
         "\xC3\xA9\xED\x9F\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xF0\x9F\x98\x80"},
        {"hex digits in either case", "\\u00e9\\u00E9\\u20Ac", "\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
        {"escaped NUL", "a\\u0000b", std::string("a\0b", 3)},
        {"surrogate pair", "\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
        {"surrogate pair lower case", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
        {"highest surrogate pair", "\\uDBFF\\uDFFF", "\xF4\x8F\xBF\xBF"},
        {"high surrogate then letter", "\\uD83Dx", fffd + "x"},
        {"high surrogate at the end", "\\uD83D", fffd},
        {"high surrogate then escaped letter", "\\uD83D\\u0041", fffd + "A"},
        {"high surrogate then other escape", "\\uD83D\\n", fffd + "\n"},
        {"two high surrogates then low", "\\uD83D\\uD83D\\uDE00", fffd + "\xF0\x9F\x98\x80"},
        {"lone low surrogate", "\\uDE00", fffd},
        {"reversed pair", "\\uDE00\\uD83D", fffd + fffd},
        {"raw high bytes are not escapes", "\xED\xA0\xBD\\uDE00", fffd + fffd + fffd + fffd},
    };
    for (const auto& row : rows) {
        target t;
        ASSERT_TRUE(decodeTarget("{\"Name\":\"" + row.json + "\"}", t)) << row.label;
        EXPECT_EQ(t.Name, row.stored) << row.label;
    }
}

// The length rule sees the stored text, not the bytes received: 128 bad bytes become 128 * 3 =
// 384, and the record is refused.
TEST(TargetDecode, InvalidBytesCountBeforeLengthTest) {
    std::string device;
    // i % 64 keeps the bytes between 0x80 and 0xBF, continuation bytes without a lead byte, so no
    // two of them can join into a valid character.
    for (int i = 0; i < 128; ++i) device += static_cast<char>(0x80 + i % 64);
    target t;
    ASSERT_TRUE(decodeTarget(line(kIdle, {{"Device", str(device)}}), t));
    EXPECT_EQ(t.Device.size(), 384u);
    EXPECT_EQ(t.Device.find_first_not_of("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_FALSE(t.valid());
}

// Which field a member name reaches, seen through the text it leaves there.
TEST(TargetDecode, NameMatching) {
    const struct {
        std::string name;            // JSON text of the name
        std::string target::*field;  // null: no field
    } rows[] = {
        {"Session", &target::Session},
        {"session", &target::Session},
        {"\\u0053ession", &target::Session},
        {"\\u017Fession", &target::Session},
        {"\xC5\xBF"
         "ession",
         &target::Session},
        {"SE\\u017F\\u017FION", &target::Session},
        {"Extension\xC5\xBF", &target::Extensions},
        {"dEVICE", &target::Device},
        {"Name\\u212A", nullptr},
        {"Name\xE2\x84\xAA", nullptr},
        {"\\u212Aame", nullptr},
        {"\\uFF2Eame", nullptr},
        {"Dev\\u0131ce", nullptr},
        {"DEV\\u0130CE", nullptr},
        {"Rout", nullptr},
        {"Routes", nullptr},
        {"ExtensionsX", nullptr},
        {"Route\\u0000", nullptr},
        {"Typ\xFF", nullptr},
        {"Ty_pe", nullptr},
        {"Na-me", nullptr},
        {"", nullptr},
    };
    const std::string target::*fields[] = {&target::Type,       &target::Device, &target::Name,
                                           &target::Extensions, &target::Route,  &target::Session};
    for (const auto& row : rows) {
        target t;
        ASSERT_TRUE(decodeTarget("{\"" + row.name + "\":\"x\"}", t)) << row.name;
        // Looking at all six string fields also catches a value that lands in the wrong one. With
        // a null row.field none compares equal, so each must stay empty.
        for (const std::string target::*field : fields) {
            EXPECT_EQ(t.*field, field == row.field ? "x" : "") << row.name;
        }
    }
}

// Of repeated names the last value counts, but null leaves the field as it was. Name goes from a
// to b and stays b, Port goes from 1 to 2 and stays 2.
TEST(TargetDecode, RepeatedNamesAndNull) {
    target t;
    ASSERT_TRUE(decodeTarget(
        R"({"Name":"a","NAME":"b","name":null,"Port":1,"port":2,"PORT":null,"Device":null})", t));
    EXPECT_EQ(t.Name, "b");
    EXPECT_EQ(t.Port, 2);
    EXPECT_EQ(t.Device, "");
}

TEST(TargetDecode, LeavesPeerAlone) {
    // The connection is only ever compared, so any owner will do for its handle.
    auto owner = std::make_shared<int>(0);
    // The aliasing constructor shares ownership of the int and merely stores the cast address. The
    // int is destroyed as an int, and the address must not be dereferenced as a Conn.
    const auto conn = std::shared_ptr<net::Conn>(owner, reinterpret_cast<net::Conn*>(owner.get()));
    target t;
    t.peer = conn;
    // In either spelling the member is skipped, whatever its value, and the rest of the line still
    // makes a valid record.
    ASSERT_TRUE(decodeTarget(line(kIdle, {{"peer", "null"}, {"Peer", "{}"}}), t));
    EXPECT_EQ(t.peer, conn);
    EXPECT_TRUE(t.valid());
}

// Lines that end inside a token, each in a buffer of exactly its size, so a read past the end
// is seen by the address sanitizer.
TEST(TargetDecode, ReadsNothingPastTheLine) {
    const std::string lines[] = {
        "{\"Name\":\"\xF0\x9F",
        "{\"Name\":\"\xE2",
        "{\"Name\":\"\\u12",
        "{\"Name\":\"\\uD83D\\u",
        "{\"Name\":\"\\",
        "{\"Port\":12",
        "{\"Port\":-",
        "{\"Port\":nul",
        "{\"x\":tru",
        "{\"x\":\"\\",
        "{\"x\":[1",
        "{\"x\":1e",
        "{\"x\":{\"a\"",
        "{\"Na",
        "{",
        "n",
    };
    for (const std::string& text : lines) {
        // A std::string keeps a NUL behind its text, where reading one byte too far would go
        // unnoticed. This array ends with the last byte.
        const auto exact = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), exact.get());
        target t;
        EXPECT_FALSE(decodeTarget(std::string_view(exact.get(), text.size()), t)) << text;
    }
}

TEST(TargetDecode, DeepNestingInSkippedMember) {
    // Arrays and objects alternate, starting with an array: depth 2 gives [{"k":0}]. Closing runs
    // from the innermost level outwards, and without balance it stops before level 0, which leaves
    // the outermost array open.
    const auto nested = [](std::size_t depth, bool balanced) {
        std::string value;
        for (std::size_t i = 0; i < depth; ++i) value += i % 2 ? "{\"k\":" : "[";
        value += "0";
        for (std::size_t i = depth; i-- > (balanced ? 0 : 1);) value += i % 2 ? "}" : "]";
        return value;
    };
    target t;
    ASSERT_TRUE(decodeTarget(line(kIdle, {{"x", nested(2000, true)}}), t));
    EXPECT_TRUE(t.valid());
    target u;
    EXPECT_FALSE(decodeTarget(line(kIdle, {{"x", nested(2000, false)}}), u));
    // Far beyond any line the control channel passes on: must end, not exhaust the stack.
    target v;
    EXPECT_TRUE(decodeTarget(line(kIdle, {{"x", nested(1000000, true)}}), v));
    target w;
    // Here the line ends with a million arrays still open, which has to come back as an ordinary
    // refusal.
    EXPECT_FALSE(decodeTarget("{\"x\":" + std::string(1000000, '['), w));
}

// Where decoding stops is the byte a developer must look at: the first one that cannot continue
// the record, or where a value that cannot be stored begins.
TEST(TargetRefusal, LineSaysWhyAndAtWhichByte) {
    struct Case {
        std::string line;
        Refusal why;
        // Counted in bytes from 0. An offset equal to the line's length means its end, such as 14
        // for the unterminated string.
        std::size_t offset;
    };
    const std::string idle = line(kIdle);
    const std::vector<Case> cases = {
        {"", Refusal::notAnObject, 0},
        {" \t ", Refusal::notAnObject, 3},
        {"[1]", Refusal::notAnObject, 0},
        {"nul", Refusal::notAnObject, 0},
        {idle + " x", Refusal::afterTheObject, idle.size() + 1},
        {"null null", Refusal::afterTheObject, 5},
        {"{Version:1}", Refusal::nameExpected, 1},
        {R"({"Version":1,})", Refusal::nameExpected, 13},
        {R"({"Version" 1})", Refusal::colonExpected, 11},
        {R"({"Version":1 "Type":"idle"})", Refusal::commaOrBraceExpected, 13},
        {R"({"Version":1)", Refusal::commaOrBraceExpected, 12},
        {R"({"x":[1 2]})", Refusal::commaOrBracketExpected, 8},
        {R"({"x":{"a":1 "b":2}})", Refusal::commaOrBraceExpected, 12},
        {R"({"x":{1:2}})", Refusal::nameExpected, 6},
        {R"({"x":{"a" 1}})", Refusal::colonExpected, 10},
        {R"({"x":})", Refusal::valueExpected, 5},
        {R"({"x":-})", Refusal::valueExpected, 5},
        {R"({"x":1.})", Refusal::digitExpected, 7},
        {R"({"x":1e+})", Refusal::digitExpected, 8},
        {R"({"Device":"Pix)", Refusal::unterminatedString, 14},
        {"{\"Device\":\"a\tb\"}", Refusal::controlCharacter, 12},
        {R"({"Device":"a\x"})", Refusal::badEscape, 12},
        {R"({"Device":"a\u00g1"})", Refusal::badUnicodeEscape, 12},
        {R"({"Device":"\ud800\u12"})", Refusal::badUnicodeEscape, 17},
        {R"({"Port":"8080"})", Refusal::integerExpected, 8},
        {R"({"Port":-x})", Refusal::integerExpected, 8},
        {R"({"Port":true})", Refusal::integerExpected, 8},
        {R"({"Port":80.0})", Refusal::fractionOrExponent, 10},
        {R"({"Port":8e1})", Refusal::fractionOrExponent, 9},
        {R"({"Port":080})", Refusal::leadingZero, 8},
        {R"({"MaxBytes":-9223372036854775809})", Refusal::outOfRange, 12},
        {R"({"Device":8})", Refusal::stringExpected, 10},
        {R"({"Type":["idle"]})", Refusal::stringExpected, 8},
    };
    for (const Case& c : cases) {
        target t;
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(decodeTarget(c.line, t), (Verdict{c.why, c.offset})) << c.line;
    }
}

// valid() names the first rule in its order that the record breaks; a record has no offset.
TEST(TargetRefusal, RecordSaysTheFirstRuleItBreaks) {
    // The rules run in the order version, device, type, port, route, session, extensions,
    // maxBytes. Several rows break two at once, such as Version 2 with an empty Device, and expect
    // the earlier one. An empty change removes the member, so {"Route", ""} leaves the route out,
    // while str("") writes an empty string. The type's value, unlike a member name, must match in
    // case. The text null decodes without error but sets nothing, so it fails on the version.
    const std::vector<std::pair<std::string, Refusal>> cases = {
        {line(kIdle), Refusal::none},
        {line(kDestination), Refusal::none},
        {"null", Refusal::version},
        {line(kDestination, {{"Version", "2"}, {"Device", str("")}}), Refusal::version},
        {line(kIdle, {{"Device", str(std::string(129, 'd'))}, {"Type", str("x")}}),
         Refusal::device},
        {line(kIdle, {{"Type", str("Idle")}}), Refusal::type},
        {line(kDestination, {{"Port", "65536"}, {"Route", ""}}), Refusal::port},
        {line(kDestination, {{"Route", str(kRoute + "0")}, {"Session", ""}}), Refusal::route},
        {line(kDestination, {{"Session", str("")}, {"Extensions", ""}}), Refusal::session},
        {line(kDestination, {{"Extensions", str(".jpg,")}, {"MaxBytes", "0"}}),
         Refusal::extensions},
        {line(kDestination, {{"MaxBytes", "-1"}}), Refusal::maxBytes},
    };
    for (const auto& [text, why] : cases) {
        target t;
        // Each row must decode first, so that the refusal can only come from valid().
        ASSERT_TRUE(decodeTarget(text, t)) << text;
        EXPECT_EQ(t.valid(), Verdict{why}) << text;
    }
}

}  // namespace
}  // namespace envio
