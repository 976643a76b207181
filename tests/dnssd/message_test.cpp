#include "dnssd/message.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace envio::dnssd {
namespace {

using namespace std::string_literals;

std::string header(std::uint16_t qd, std::uint16_t an, std::uint16_t ns = 0, std::uint16_t ar = 0) {
    std::string h = "\x12\x34\x00\x00"s;
    for (std::uint16_t n : {qd, an, ns, ar}) {
        h += static_cast<char>(n >> 8);
        h += static_cast<char>(n & 0xff);
    }
    return h;
}

// The text of a step's error, empty when it decoded; every error is the peer's fault.
template <class T>
std::string errorOf(const Result<T>& r) {
    if (r) return "";
    EXPECT_EQ(r.error().kind, ErrorKind::protocol) << r.error().text;
    return r.error().text;
}

TEST(Names, BuiltFromTextAndLabels) {
    EXPECT_EQ(nameFromText("_kelvaro._tcp.local."), "\x08_kelvaro\x04_tcp\x05local\x00"s);
    EXPECT_EQ(nameFromText("local"), "\x05local\x00"s);
    EXPECT_EQ(nameFromText("."), "\x00"s);
    // The blank and even a dot travel inside the label as plain bytes.
    EXPECT_EQ(nameFromLabels({"Windows 0042", "a.b"}), "\x0cWindows 0042\x03" "a.b\x00"s);
    EXPECT_EQ(nameText(nameFromLabels({"Windows 0042", "local"})), "Windows 0042.local.");

    EXPECT_EQ(nameFromText("a..b"), "");
    EXPECT_EQ(nameFromText("a.."), "");
    EXPECT_EQ(nameFromLabels({std::string(64, 'x')}), "");
    EXPECT_NE(nameFromLabels({std::string(63, 'x')}), "");
    // 4 labels of 63 bytes: 4 * 64 + 1 = 257 bytes.
    EXPECT_EQ(nameFromLabels(std::vector<std::string>(4, std::string(63, 'x'))), "");
    EXPECT_EQ(nameFromLabels(std::vector<std::string>(3, std::string(63, 'x'))).size(), 193u);
}

TEST(Names, CompareWithoutAsciiCase) {
    EXPECT_TRUE(sameName(nameFromText("Windows 0042._KELVARO._tcp.Local"),
                         nameFromText("windows 0042._kelvaro._TCP.local")));
    EXPECT_FALSE(sameName(nameFromText("a.local"), nameFromText("b.local")));
    // Bytes beyond ASCII are compared exactly.
    EXPECT_FALSE(sameName(nameFromLabels({"\xc3\x89"}), nameFromLabels({"\xc3\xa9"})));
}

struct NameCase {
    const char* why;
    std::string message;
    std::size_t offset;
    std::string text;         // expected name, when it decodes
    std::string_view error;   // expected error, else
    std::size_t after = 0;    // expected offset after the name
};

TEST(Names, DecodeBoundedAndBackwards) {
    const std::string pad = std::string(12, '\0');
    const std::vector<NameCase> cases = {
        {"plain", pad + "\x01" "a\x05local\x00"s, 12, "a.local.", {}, 21},
        {"root", pad + "\x00"s, 12, ".", {}, 13},
        {"pointer back", pad + "\x05local\x00\x01" "b\xc0\x0c"s, 19, "b.local.", {}, 23},
        {"pointer to a pointer", pad + "\x05local\x00\xc0\x0c\x01" "c\xc0\x13"s, 21, "c.local.", {}, 25},
        {"empty", pad, 12, "", kErrShort},
        {"label past the end", pad + "\x05loc"s, 12, "", kErrShort},
        {"no root label", pad + "\x01" "a"s, 12, "", kErrShort},
        {"half a pointer", pad + "\xc0"s, 12, "", kErrShort},
        {"pointer to itself", pad + "\xc0\x0c"s, 12, "", kErrPointer},
        {"pointer forward", pad + "\xc0\x0e\x01" "a\x00"s, 12, "", kErrPointer},
        {"pointer past the end", pad + "\xc0\xff"s, 12, "", kErrPointer},
        // a → pointer to a: the pointer leads before itself but into its own name.
        {"loop through own labels", pad + "\x01" "a\xc0\x0c"s, 12, "", kErrPointer},
        {"loop of two pointers", pad + "\xc0\x0e\xc0\x0c"s, 14, "", kErrPointer},
        {"64-byte label", pad + "\x40"s + std::string(64, 'x') + "\x00"s, 12, "", kErrLongLabel},
        {"reserved label type", pad + "\x80\x01\x00"s, 12, "", kErrLabelType},
    };
    for (const NameCase& c : cases) {
        auto got = decodeName(c.message, c.offset);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.why << ": " << errorOf(got);
            EXPECT_EQ(nameText(got->value), c.text) << c.why;
            EXPECT_EQ(got->offset, c.after) << c.why;
        } else {
            EXPECT_EQ(errorOf(got), c.error) << c.why;
        }
    }
}

// Each piece is short, but pointers chain them into a name over 255 bytes.
TEST(Names, TooLongThroughPointers) {
    std::string m(12, '\0');
    m += "\x00"s;  // the root, at 12
    std::size_t previous = 12;
    for (int i = 0; i < 5; ++i) {
        const std::size_t at = m.size();
        m += '\x3f';
        m += std::string(63, 'x');
        m += static_cast<char>(0xc0 | previous >> 8);
        m += static_cast<char>(previous & 0xff);
        previous = at;
    }
    EXPECT_EQ(errorOf(decodeName(m, previous)), kErrLongName);
    EXPECT_TRUE(decodeName(m, 13 + 66 * 2));  // three labels: 193 bytes
}

TEST(Message, EncodeCompressesAndRoundTrips) {
    Message m;
    m.id = 0xabcd;
    m.flags = kFlagResponse | kFlagAuthoritative;
    m.questions = {{nameFromText("_kelvaro._tcp.local"), kPtr, kClassIn}};
    Record ptr;
    ptr.name = nameFromText("_kelvaro._tcp.local");
    ptr.type = kPtr;
    ptr.rclass = kClassIn;
    ptr.ttl = 3200;
    ptr.target = nameFromLabels({"Windows 0042", "_kelvaro", "_tcp", "local"});
    Record srv;
    srv.name = ptr.target;
    srv.type = kSrv;
    srv.rclass = kClassIn | kTopBit;
    srv.ttl = 120;
    srv.port = 0x1234;
    srv.target = nameFromText("pc.local");
    m.answers = {ptr};
    m.additionals = {srv};

    const std::string wire = encode(m);
    const std::string expected =
        "\xab\xcd\x84\x00\x00\x01\x00\x01\x00\x00\x00\x01"s
        "\x08_kelvaro\x04_tcp\x05local\x00\x00\x0c\x00\x01"s             // question at 12
        "\xc0\x0c\x00\x0c\x00\x01\x00\x00\x0c\x80\x00\x0f"s              // PTR, owner compressed
        "\x0cWindows 0042\xc0\x0c"s                                      // target at 49
        "\xc0\x31\x00\x21\x80\x01\x00\x00\x00\x78\x00\x0b"s              // SRV
        "\x00\x00\x00\x00\x12\x34\x02pc\xc0\x1a"s;                       // "local" at 26
    EXPECT_EQ(wire, expected);

    auto back = decode(wire);
    ASSERT_TRUE(back) << errorOf(back);
    EXPECT_EQ(back->value, m);
}

struct MessageCase {
    const char* why;
    std::string message;
    std::string_view error;
};

TEST(Message, HostileDatagramsDoNotDecode) {
    const std::string question = "\x01" "a\x00\x00\x0c\x00\x01"s;
    const std::string record = "\x00\x00\x0c\x00\x01\x00\x00\x00\x10\x00\x02\xc0\x0c"s;
    const std::vector<MessageCase> cases = {
        {"nothing", "", kErrShort},
        {"truncated header", header(0, 0).substr(0, 11), kErrShort},
        {"question cut short", header(1, 0) + question.substr(0, 5), kErrShort},
        {"more questions than bytes", header(1000, 0) + question, kErrCounts},
        {"answer counts larger than the packet", header(0, 65535) + record, kErrCounts},
        {"every count at its largest", header(65535, 65535, 65535, 65535), kErrCounts},
        {"record length past the end", header(0, 1) + record.substr(0, 9) + "\x00\x09\xc0\x0c"s,
         kErrShort},
        {"PTR data longer than its name", header(1, 1) + question + "\xc0\x0c" + record.substr(1, 8) +
                                              "\x00\x03\xc0\x0c\x00"s,
         kErrRdata},
        {"PTR name longer than its data", header(1, 1) + question + "\xc0\x0c" + record.substr(1, 8) +
                                              "\x00\x01\xc0\x0c"s,
         kErrRdata},
        {"SRV data too short", header(0, 1) + "\x00\x00\x21\x00\x01\x00\x00\x00\x10\x00\x04"s +
                                   "\x00\x00\x00\x00"s,
         kErrRdata},
        {"pointer loop in a question", header(1, 0) + "\xc0\x0c\x00\x01\x00\x01"s, kErrPointer},
        {"pointer past the end", header(1, 0) + "\xc0\xf0\x00\x01\x00\x01"s, kErrPointer},
        {"64-byte label", header(1, 0) + "\x40"s + std::string(64, 'x') + "\x00\x00\x01\x00\x01"s,
         kErrLongLabel},
    };
    for (const MessageCase& c : cases) EXPECT_EQ(errorOf(decode(c.message)), c.error) << c.why;
}

TEST(Message, ManyQuestionsDecodeInFull) {
    // The root name, then 999 questions that point back to it.
    std::string m = header(1000, 0) + "\x00\x00\x0c\x00\x01"s;
    for (int i = 0; i < 999; ++i) m += "\xc0\x0c\x00\x0c\x00\x01"s;
    auto got = decode(m);
    ASSERT_TRUE(got) << errorOf(got);
    EXPECT_EQ(got->value.questions.size(), 1000u);
    EXPECT_EQ(got->offset, m.size());
}

// Garbage either fails to decode or decodes within its bytes; it never reads outside them (the
// sanitizers watch).
TEST(Message, RandomBytesAreBounded) {
    std::mt19937 random(4);
    for (int round = 0; round < 200; ++round) {
        std::string m(round == 0 ? 65535 : random() % 600, '\0');
        for (char& c : m) c = static_cast<char>(random());
        // Small counts give the decoder a chance to get past the header.
        if (round % 2 == 1 && m.size() >= 12) {
            m.replace(4, 8, header(2, 1, 1, 1).substr(4, 8));
        }
        auto got = decode(m);
        if (got) {
            EXPECT_LE(got->offset, m.size());
        }
    }
}

}  // namespace
}  // namespace envio::dnssd
