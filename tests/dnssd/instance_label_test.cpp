#include "dnssd/instance_label.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace envio::dnssd {
namespace {

TEST(InstanceLabel, TheRuleTheResponderAndTheCommandLinesShare) {
    using F = LabelFault;
    const std::vector<std::pair<std::string, LabelFault>> cases = {
        {"Windows 0042", F::none},
        {"Sala.de.estar (2)", F::none},  // a dot is a byte of the label, not a separator
        {"\u00c9 \u6771\u4eac \U0001F600", F::none},
        {std::string(63, 'a'), F::none},
        {std::string(60, 'a') + "\u20ac", F::none},  // 63 bytes
        {"", F::empty},
        {std::string(64, 'a'), F::tooLong},
        {std::string(61, 'a') + "\u20ac", F::tooLong},  // 64 bytes, 62 characters
        {"a\tb", F::control},
        {"\x1b[2J", F::control},
        {"a\x7f", F::control},
        {"a\u0080", F::control},
        {"a\u009f", F::control},
        {"a\u00a0", F::none},
        {"a\x9f", F::notUtf8},
        {"a\xc1\xbf", F::notUtf8},
        {"a\xe0\x80\x80", F::notUtf8},
        {"a\xed\xbf\xbf", F::notUtf8},
        {"a\xf4\x90\x80\x80", F::notUtf8},
        {"a\xf0\x9f\x98", F::notUtf8},
        {"\x1b\xff", F::notUtf8},  // not text at all comes first
    };
    for (const auto& [label, fault] : cases)
        EXPECT_EQ(labelFault(label), fault) << ::testing::PrintToString(label);
}

}  // namespace
}  // namespace envio::dnssd
