#include "transfer/target.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "transfer/destination.hpp"

namespace envio {

// Failures print the reason's text rather than the enumerator's bytes.
void PrintTo(const Verdict& v, std::ostream* os) {
    *os << '"' << describe(v.refusal) << '"';
    if (v.offset != Verdict::kNoOffset) *os << " at byte " << v.offset;
}

namespace {

// A member as it is written in the line: the name's JSON text (escapes allowed) and the value's.
struct Member {
    std::string name;
    std::string json;
};
using Members = std::vector<Member>;

std::string str(const std::string& text) { return "\"" + text + "\""; }

const std::string kRoute = "0123abcd-4567-89ef-0a1b-2c3d4e5f6789";
const std::string kSession = "fedcba98-7654-3210-abcd-ef0123456789";

const Members kIdle = {{"Version", "1"}, {"Type", str("idle")}, {"Device", str("Pixel 8")}};

const Members kDestination = {
    {"Version", "1"},           {"Type", str("target")},
    {"Device", str("Pixel 8")}, {"Name", str("Fotos")},
    {"Port", "8080"},           {"Route", str(kRoute)},
    {"Session", str(kSession)}, {"Extensions", str(".jpg,.png")},
    {"MaxBytes", "1048576"},
};

// `base` as one line, with `changes` applied in order: a change whose name is already there
// replaces that member's value, or removes the member when its value is empty; any other change
// is appended.
std::string line(Members base, const Members& changes = {}) {
    for (const Member& change : changes) {
        bool found = false;
        for (auto it = base.begin(); it != base.end(); ++it) {
            if (it->name == change.name) {
                if (change.json.empty()) {
                    base.erase(it);
                } else {
                    it->json = change.json;
                }
                found = true;
                break;
            }
        }
        if (!found) base.push_back(change);
    }
    std::string out = "{";
    for (const Member& m : base) {
        if (out.size() > 1) out += ',';
        out += str(m.name) + ":" + m.json;
    }
    return out + "}";
}

// `members` (JSON text) added at the end of the object `line`, names repeated as written.
std::string withTail(std::string line, const std::string& members) {
    line.insert(line.size() - 1, "," + members);
    return line;
}

enum class Outcome { Fails, Invalid, Valid };

const char* describe(Outcome o) {
    switch (o) {
        case Outcome::Fails: return "decoding fails";
        case Outcome::Invalid: return "decodes, invalid";
        case Outcome::Valid: return "decodes, valid";
    }
    return "?";
}

struct Row {
    std::string label;
    std::string line;
    Outcome outcome;
};

void expectOutcomes(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        target t;
        const bool decoded(decodeTarget(row.line, t));
        const Outcome got = !decoded    ? Outcome::Fails
                            : t.valid() ? Outcome::Valid
                                        : Outcome::Invalid;
        EXPECT_STREQ(describe(got), describe(row.outcome)) << row.label << "\n  line: " << row.line;
    }
}

TEST(TargetLine, Shape) {
    const std::string idle = line(kIdle);
    expectOutcomes({
        {"idle record", idle, Outcome::Valid},
        {"empty line", "", Outcome::Fails},
        {"whitespace only", " \t\r\n ", Outcome::Fails},
        {"literal null", "null", Outcome::Invalid},
        {"literal null in whitespace", " \r\n\tnull \r", Outcome::Invalid},
        {"empty object", "{}", Outcome::Invalid},
        {"array", "[" + idle + "]", Outcome::Fails},
        {"string", str("idle"), Outcome::Fails},
        {"number", "1", Outcome::Fails},
        {"true", "true", Outcome::Fails},
        {"false", "false", Outcome::Fails},
        {"null prefix", "nul", Outcome::Fails},
        {"null then more", "null null", Outcome::Fails},
        {"second object", idle + "{}", Outcome::Fails},
        {"second object after blank", idle + " " + idle, Outcome::Fails},
        {"stray character", idle + "x", Outcome::Fails},
        {"trailing NUL byte", idle + std::string(1, '\0'), Outcome::Fails},
        {"trailing line feed is whitespace", idle + "\n", Outcome::Valid},
        {"CRs and tabs between every token",
         "\r{\r\"Version\"\r:\r1\r,\t\"Type\"\t:\t\"idle\"\n,\n\"Device\" : \"Pixel\" \r}\r",
         Outcome::Valid},
        {"vertical tab is not whitespace", "\v" + idle, Outcome::Fails},
        {"form feed is not whitespace", idle + "\f", Outcome::Fails},
        {"no-break space is not whitespace", "\xC2\xA0" + idle, Outcome::Fails},
        {"unterminated object", R"({"Version":1,"Type":"idle","Device":"P")", Outcome::Fails},
        {"trailing comma", R"({"Version":1,"Type":"idle","Device":"P",})", Outcome::Fails},
        {"leading comma", R"({,"Version":1,"Type":"idle","Device":"P"})", Outcome::Fails},
        {"missing colon", R"({"Version" 1,"Type":"idle","Device":"P"})", Outcome::Fails},
        {"missing comma", R"({"Version":1 "Type":"idle","Device":"P"})", Outcome::Fails},
        {"single-quoted name", R"({'Version':1,"Type":"idle","Device":"P"})", Outcome::Fails},
        {"bare name", R"({Version:1,"Type":"idle","Device":"P"})", Outcome::Fails},
        {"closed by bracket", R"({"Version":1,"Type":"idle","Device":"P"])", Outcome::Fails},
        {"unterminated string", R"({"Version":1,"Type":"idle","Device":"P)", Outcome::Fails},
        {"unterminated name", R"({"Version)", Outcome::Fails},
    });
}

TEST(TargetLine, Validity) {
    const std::string dev128(128, 'd');
    std::string threeByte43;  // 43 characters, 129 bytes
    for (int i = 0; i < 43; ++i) threeByte43 += "\xE2\x82\xAC";
    expectOutcomes({
        {"idle", line(kIdle), Outcome::Valid},
        {"idle Version 2", line(kIdle, {{"Version", "2"}}), Outcome::Invalid},
        {"target Version 0", line(kDestination, {{"Version", "0"}}), Outcome::Invalid},
        {"target without Version", line(kDestination, {{"Version", ""}}), Outcome::Invalid},
        {"idle Version -1", line(kIdle, {{"Version", "-1"}}), Outcome::Invalid},
        {"idle empty Device", line(kIdle, {{"Device", str("")}}), Outcome::Invalid},
        {"idle without Device", line(kIdle, {{"Device", ""}}), Outcome::Invalid},
        {"Device 1 byte", line(kIdle, {{"Device", str("d")}}), Outcome::Valid},
        {"Device 128 bytes", line(kIdle, {{"Device", str(dev128)}}), Outcome::Valid},
        {"Device 129 bytes", line(kIdle, {{"Device", str(dev128 + "d")}}), Outcome::Invalid},
        {"Device 43 three-byte characters", line(kIdle, {{"Device", str(threeByte43)}}),
         Outcome::Invalid},
        {"Device 42 three-byte characters and 2 bytes",
         line(kIdle, {{"Device", str(threeByte43.substr(3) + "dd")}}), Outcome::Valid},
        {"Device 128 bytes through escapes",
         line(kIdle, {{"Device", str(std::string(127, 'd') + "\\u0041")}}), Outcome::Valid},
        {"Device 129 bytes through an escape",
         line(kIdle, {{"Device", str(std::string(127, 'd') + "\\u00e9")}}), Outcome::Invalid},
        {"idle ignores destination fields",
         line(kIdle, {{"Port", "0"},
                      {"Route", str("")},
                      {"MaxBytes", "-5"},
                      {"Extensions", str("zip")},
                      {"Session", str("x")}}),
         Outcome::Valid},
        {"idle ignores an unchecked Name", line(kIdle, {{"Name", str("")}}), Outcome::Valid},
        {"Type IDLE", line(kIdle, {{"Type", str("IDLE")}}), Outcome::Invalid},
        {"Type Idle", line(kIdle, {{"Type", str("Idle")}}), Outcome::Invalid},
        {"Type with blank before", line(kIdle, {{"Type", str(" idle")}}), Outcome::Invalid},
        {"Type with blank after", line(kIdle, {{"Type", str("idle ")}}), Outcome::Invalid},
        {"Type idle with escaped NUL", line(kIdle, {{"Type", str("idle\\u0000")}}),
         Outcome::Invalid},
        {"Type missing", line(kIdle, {{"Type", ""}}), Outcome::Invalid},
        {"Type TARGET", line(kDestination, {{"Type", str("TARGET")}}), Outcome::Invalid},
        {"Type Target", line(kDestination, {{"Type", str("Target")}}), Outcome::Invalid},
        {"Type target with blank after", line(kDestination, {{"Type", str("target ")}}),
         Outcome::Invalid},
        {"Type other word", line(kDestination, {{"Type", str("upload")}}), Outcome::Invalid},
        {"target", line(kDestination), Outcome::Valid},
        {"target with empty Name", line(kDestination, {{"Name", str("")}}), Outcome::Valid},
        {"target without Name", line(kDestination, {{"Name", ""}}), Outcome::Valid},
        {"Port 0", line(kDestination, {{"Port", "0"}}), Outcome::Invalid},
        {"Port -1", line(kDestination, {{"Port", "-1"}}), Outcome::Invalid},
        {"Port 1", line(kDestination, {{"Port", "1"}}), Outcome::Valid},
        {"Port 65535", line(kDestination, {{"Port", "65535"}}), Outcome::Valid},
        {"Port 65536", line(kDestination, {{"Port", "65536"}}), Outcome::Invalid},
        {"Port 2^32+80", line(kDestination, {{"Port", "4294967376"}}), Outcome::Invalid},
        {"Port missing", line(kDestination, {{"Port", ""}}), Outcome::Invalid},
        {"Route missing", line(kDestination, {{"Route", ""}}), Outcome::Invalid},
        {"Route upper-case hex",
         line(kDestination, {{"Route", str("0123ABCD-4567-89EF-0A1B-2C3D4E5F6789")}}),
         Outcome::Invalid},
        {"Route without hyphens",
         line(kDestination, {{"Route", str("0123abcd456789ef0a1b2c3d4e5f6789")}}),
         Outcome::Invalid},
        {"Route in braces", line(kDestination, {{"Route", str("{" + kRoute + "}")}}),
         Outcome::Invalid},
        {"Route with escaped line feed", line(kDestination, {{"Route", str(kRoute + "\\n")}}),
         Outcome::Invalid},
        {"Route with hyphen moved",
         line(kDestination, {{"Route", str("0123abc-d4567-89ef-0a1b-2c3d4e5f6789")}}),
         Outcome::Invalid},
        {"Route with letter g",
         line(kDestination, {{"Route", str("0123abcd-4567-89ef-0a1b-2c3d4e5f678g")}}),
         Outcome::Invalid},
        {"Session upper-case hex",
         line(kDestination, {{"Session", str("FEDCBA98-7654-3210-ABCD-EF0123456789")}}),
         Outcome::Invalid},
        {"Session with escaped line feed", line(kDestination, {{"Session", str(kSession + "\\n")}}),
         Outcome::Invalid},
        {"Session missing", line(kDestination, {{"Session", ""}}), Outcome::Invalid},
        {"Extensions .zip", line(kDestination, {{"Extensions", str(".zip")}}), Outcome::Valid},
        {"Extensions .ZIP", line(kDestination, {{"Extensions", str(".ZIP")}}), Outcome::Invalid},
        {"Extensions repeated entry", line(kDestination, {{"Extensions", str(".jpg,.jpg")}}),
         Outcome::Valid},
        {"Extensions entry without dot", line(kDestination, {{"Extensions", str(".jpg,png")}}),
         Outcome::Invalid},
        {"Extensions blank after comma", line(kDestination, {{"Extensions", str(".jpg, .png")}}),
         Outcome::Invalid},
        {"Extensions missing", line(kDestination, {{"Extensions", ""}}), Outcome::Invalid},
        {"MaxBytes 0", line(kDestination, {{"MaxBytes", "0"}}), Outcome::Invalid},
        {"MaxBytes -1", line(kDestination, {{"MaxBytes", "-1"}}), Outcome::Invalid},
        {"MaxBytes 1", line(kDestination, {{"MaxBytes", "1"}}), Outcome::Valid},
        {"MaxBytes largest", line(kDestination, {{"MaxBytes", "9223372036854775807"}}),
         Outcome::Valid},
        {"MaxBytes smallest", line(kDestination, {{"MaxBytes", "-9223372036854775808"}}),
         Outcome::Invalid},
        {"MaxBytes missing", line(kDestination, {{"MaxBytes", ""}}), Outcome::Invalid},
    });
}

TEST(TargetLine, MemberNames) {
    expectOutcomes({
        {"version in lower case", line(kIdle, {{"Version", ""}, {"version", "1"}}), Outcome::Valid},
        {"MAXBYTES in capitals", line(kDestination, {{"MaxBytes", ""}, {"MAXBYTES", "5"}}),
         Outcome::Valid},
        {"Max_Bytes is skipped", line(kDestination, {{"MaxBytes", ""}, {"Max_Bytes", "5"}}),
         Outcome::Invalid},
        {"Max-Bytes is skipped", line(kDestination, {{"MaxBytes", ""}, {"Max-Bytes", "5"}}),
         Outcome::Invalid},
        {"name with trailing blank is skipped",
         line(kIdle, {{"Device", ""}, {"Device ", str("P")}}), Outcome::Invalid},
        {"escaped ASCII in name", line(kIdle, {{"Version", ""}, {"Ver\\u0073ion", "1"}}),
         Outcome::Valid},
        {"escaped long s folds to s", line(kIdle, {{"Version", ""}, {"Ver\\u017Fion", "1"}}),
         Outcome::Valid},
        {"raw long s folds to s", line(kIdle, {{"Version", ""}, {"Ver\xC5\xBFion", "1"}}),
         Outcome::Valid},
        {"dotless i does not fold to i", line(kIdle, {{"Device", ""}, {"Dev\\u0131ce", str("P")}}),
         Outcome::Invalid},
        {"dotted capital I does not fold to i",
         line(kIdle, {{"Device", ""},
                      {"DEV\xC4\xB0"
                       "CE",
                       str("P")}}),
         Outcome::Invalid},
        {"skipped name takes any type", line(kIdle, {{"Max_Bytes", str("five")}}), Outcome::Valid},
        {"peer member is skipped", line(kIdle, {{"peer", R"({"host":"10.0.0.2","port":[1,2]})"}}),
         Outcome::Valid},
        {"Peer member is skipped", line(kIdle, {{"PEER", "true"}}), Outcome::Valid},
        {"unknown members of every JSON kind",
         line(kIdle, {{"a", "null"},
                      {"b", "false"},
                      {"c", "-0.5e+10"},
                      {"d", "[]"},
                      {"e", "{}"},
                      {"f", R"([{"x":[1,2,{"y":null}]},"s",3E2, true])"},
                      {"", str("")}}),
         Outcome::Valid},
        {"known names inside a skipped value are not fields",
         line(kIdle, {{"x", R"({"Version":2,"Device":""})"}}), Outcome::Valid},
        {"skipped string with invalid UTF-8 and lone surrogate",
         line(kIdle, {{"x", str("\xFF\xC0\\uD800")}}), Outcome::Valid},
        {"skipped number with leading zero", line(kIdle, {{"x", "01"}}), Outcome::Fails},
        {"skipped number without fraction digits", line(kIdle, {{"x", "1."}}), Outcome::Fails},
        {"skipped number without exponent digits", line(kIdle, {{"x", "1e+"}}), Outcome::Fails},
        {"skipped lone minus", line(kIdle, {{"x", "-"}}), Outcome::Fails},
        {"skipped plus sign", line(kIdle, {{"x", "+1"}}), Outcome::Fails},
        {"skipped misspelt literal", line(kIdle, {{"x", "tru"}}), Outcome::Fails},
        {"skipped bad escape", line(kIdle, {{"x", str("\\q")}}), Outcome::Fails},
        {"skipped short unicode escape", line(kIdle, {{"x", str("\\u12")}}), Outcome::Fails},
        {"skipped raw tab in string", line(kIdle, {{"x", str("a\tb")}}), Outcome::Fails},
        {"skipped array with trailing comma", line(kIdle, {{"x", "[1,]"}}), Outcome::Fails},
        {"skipped array without comma", line(kIdle, {{"x", "[1 2]"}}), Outcome::Fails},
        {"skipped object with number name", line(kIdle, {{"x", "{1:2}"}}), Outcome::Fails},
        {"skipped object without value", line(kIdle, {{"x", R"({"a"})"}}), Outcome::Fails},
        {"skipped object closed by bracket", line(kIdle, {{"x", R"({"a":1])"}}), Outcome::Fails},
        {"skipped array closed by brace", line(kIdle, {{"x", "[1}"}}), Outcome::Fails},
        {"skipped value missing", R"({"x":,"Version":1,"Type":"idle","Device":"P"})",
         Outcome::Fails},
    });
}

TEST(TargetLine, Values) {
    expectOutcomes({
        {"Port in quotes", line(kDestination, {{"Port", str("8080")}}), Outcome::Fails},
        {"Port with fraction", line(kDestination, {{"Port", "8080.0"}}), Outcome::Fails},
        {"Port with exponent", line(kDestination, {{"Port", "8080e0"}}), Outcome::Fails},
        {"Port with fraction and exponent", line(kDestination, {{"Port", "8.08E3"}}),
         Outcome::Fails},
        {"Port with leading zero", line(kDestination, {{"Port", "08080"}}), Outcome::Fails},
        {"Port with plus sign", line(kDestination, {{"Port", "+8080"}}), Outcome::Fails},
        {"Port true", line(kDestination, {{"Port", "true"}}), Outcome::Fails},
        {"Port object", line(kDestination, {{"Port", "{}"}}), Outcome::Fails},
        {"Port array", line(kDestination, {{"Port", "[8080]"}}), Outcome::Fails},
        {"Version 1.0", line(kIdle, {{"Version", "1.0"}}), Outcome::Fails},
        {"Version 1e0", line(kIdle, {{"Version", "1e0"}}), Outcome::Fails},
        {"Version -0 is 0", line(kIdle, {{"Version", "-0"}}), Outcome::Invalid},
        {"MaxBytes one beyond largest", line(kDestination, {{"MaxBytes", "9223372036854775808"}}),
         Outcome::Fails},
        {"Device number", line(kIdle, {{"Device", "8"}}), Outcome::Fails},
        {"Device false", line(kIdle, {{"Device", "false"}}), Outcome::Fails},
        {"Device array", line(kIdle, {{"Device", R"(["P"])"}}), Outcome::Fails},
        {"Type object", line(kIdle, {{"Type", R"({"idle":1})"}}), Outcome::Fails},
        {"Device with raw tab", line(kIdle, {{"Device", str("a\tb")}}), Outcome::Fails},
        {"Device with raw line feed", line(kIdle, {{"Device", str("a\nb")}}), Outcome::Fails},
        {"Device with raw NUL", line(kIdle, {{"Device", str(std::string("a\0b", 3))}}),
         Outcome::Fails},
        {"Device with raw DEL", line(kIdle, {{"Device", str("a\x7f")}}), Outcome::Valid},
        {"Device with bad escape", line(kIdle, {{"Device", str("a\\x41")}}), Outcome::Fails},
        {"Device with capital U escape", line(kIdle, {{"Device", str("\\U0041")}}), Outcome::Fails},
        {"Device with non-hex escape", line(kIdle, {{"Device", str("\\u00G1")}}), Outcome::Fails},
        {"Device with short escape at end", R"({"Version":1,"Type":"idle","Device":"\u00)",
         Outcome::Fails},
        {"Device with escaped quote", line(kIdle, {{"Device", str("say \\\"hi\\\"")}}),
         Outcome::Valid},
        {"Type null is no type", line(kIdle, {{"Type", "null"}}), Outcome::Invalid},
        {"Type target then idle gives idle",
         withTail(line(kDestination, {{"Port", "0"}}), R"("Type":"idle")"), Outcome::Valid},
        {"Type idle then target gives target",
         withTail(line(kDestination, {{"Type", str("idle")}, {"Port", "0"}}), R"("Type":"target")"),
         Outcome::Invalid},
        {"TYPE after Type decides",
         line(kDestination, {{"Type", str("idle")}, {"Port", "0"}, {"TYPE", str("target")}}),
         Outcome::Invalid},
        {"Port then null keeps the number", withTail(line(kDestination), R"("Port":null)"),
         Outcome::Valid},
        {"Port then port null keeps the number", line(kDestination, {{"port", "null"}}),
         Outcome::Valid},
        {"Type then null keeps it", line(kIdle, {{"type", "null"}}), Outcome::Valid},
        {"later occurrence of wrong type fails", line(kDestination, {{"PORT", str("x")}}),
         Outcome::Fails},
        {"literal nul for null", line(kIdle, {{"Type", "nul"}}), Outcome::Fails},
    });
}

TEST(TargetPatterns, Identifier) {
    const struct {
        std::string label;
        std::string text;
        bool match;
    } rows[] = {
        {"all digits", "01234567-8901-2345-6789-012345678901", true},
        {"all letters", "abcdefab-cdef-abcd-efab-cdefabcdefab", true},
        {"empty", "", false},
        {"trailing line feed", kRoute + "\n", false},
        {"leading blank", " " + kRoute.substr(1), false},
        {"one short", kRoute.substr(1), false},
        {"hyphen for digit", "0123abcd-4567-89ef-0a1b-2c3d4e5f678-", false},
        {"digit for hyphen", "0123abcd04567-89ef-0a1b-2c3d4e5f6789", false},
        {"letter g", "g123abcd-4567-89ef-0a1b-2c3d4e5f6789", false},
        {"capital A", "A123abcd-4567-89ef-0a1b-2c3d4e5f6789", false},
        {"NUL inside", std::string("0123abcd-4567-89ef-0a1b-2c3d4e5f678\0", 36), false},
    };
    for (const auto& row : rows) EXPECT_EQ(isIdentifier(row.text), row.match) << row.label;
}

TEST(TargetPatterns, ExtensionList) {
    const struct {
        std::string label;
        std::string text;
        bool match;
    } rows[] = {
        {"one entry", ".zip", true},
        {"digits", ".mp4,.7z,.3", true},
        {"repeated entry", ".jpg,.jpg", true},
        {"empty", "", false},
        {"capitals", ".ZIP", false},
        {"no dot", "zip", false},
        {"only a dot", ".", false},
        {"dot entry after comma", ".jpg,.", false},
        {"blank after comma", ".jpg, .png", false},
        {"comma at start", ",.jpg", false},
        {"comma at end", ".jpg,", false},
        {"two commas", ".jpg,,.png", false},
        {"two dots", "..jpg", false},
        {"dot inside entry", ".tar.gz", false},
        {"hyphen", ".x-y", false},
        {"trailing line feed", ".zip\n", false},
        {"non-ASCII letter", ".z\xC3\xADp", false},
    };
    for (const auto& row : rows) EXPECT_EQ(isExtensionList(row.text), row.match) << row.label;
}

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
        EXPECT_EQ(std::tie(t.Version, t.Port, t.Type, t.Device, t.Name, t.Extensions, t.Route,
                           t.Session, t.MaxBytes),
                  std::tie(want.Version, want.Port, want.Type, want.Device, want.Name,
                           want.Extensions, want.Route, want.Session, want.MaxBytes))
            << line;
    }
}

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

TEST(TargetDecode, InvalidBytesCountBeforeLengthTest) {
    std::string device;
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
        for (const std::string target::*field : fields) {
            EXPECT_EQ(t.*field, field == row.field ? "x" : "") << row.name;
        }
    }
}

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
    const auto conn = std::shared_ptr<net::Conn>(owner, reinterpret_cast<net::Conn*>(owner.get()));
    target t;
    t.peer = conn;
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
        const auto exact = std::make_unique<char[]>(text.size());
        std::copy(text.begin(), text.end(), exact.get());
        target t;
        EXPECT_FALSE(decodeTarget(std::string_view(exact.get(), text.size()), t)) << text;
    }
}

TEST(TargetDecode, DeepNestingInSkippedMember) {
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
    EXPECT_FALSE(decodeTarget("{\"x\":" + std::string(1000000, '['), w));
}

// Where decoding stops is the byte a developer must look at: the first one that cannot continue
// the record, or where a value that cannot be stored begins.
TEST(TargetRefusal, LineSaysWhyAndAtWhichByte) {
    struct Case {
        std::string line;
        Refusal why;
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
        EXPECT_EQ(decodeTarget(c.line, t), (Verdict{c.why, c.offset})) << c.line;
    }
}

// valid() names the first rule in its order that the record breaks; a record has no offset.
TEST(TargetRefusal, RecordSaysTheFirstRuleItBreaks) {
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
        ASSERT_TRUE(decodeTarget(text, t)) << text;
        EXPECT_EQ(t.valid(), Verdict{why}) << text;
    }
}

}  // namespace
}  // namespace envio
