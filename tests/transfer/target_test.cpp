#include "transfer/target.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/target_lines.hpp"

namespace envio {
namespace {

using namespace target_lines;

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

}  // namespace
}  // namespace envio
