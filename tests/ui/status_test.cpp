/*
 * Checks how a record, the running-batch flag and the computer's name become the two lines and
 * three button states of the window. statusFor gives the whole view as a value, so the tests
 * compare it directly and need neither widgets nor a queue. The size and extension texts that make
 * up the limits line are tested on their own, at their edges.
 */
#include "ui/status.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "transfer/destination.hpp"

namespace envio::ui {
namespace {

const std::string kName = "Windows 0042";

TEST(RefreshStatus, EveryRowOfTheStateTable) {
    const target idle = testing::idle("Meu celular");
    const target dest = testing::destination({.device = "Meu celular"});
    const std::string noPhone = std::string(kNoPhone) + "Windows 0042" + std::string(kFullStop);
    const std::string same(kSameNetwork);
    const std::string connected = std::string(kConnectedTo) + "Meu celular";
    const std::string open(kOpenLibrary);
    const std::string route = "Meu celular" + std::string(kArrow) + "Livros";
    const std::string limits = "PDF" + std::string(kDot) + "EPUB" + std::string(kUpTo) + "100" +
                               std::string(kMegabytes) + std::string(kPerFile);

    struct Row {
        const char* why;
        const target* current;
        bool cancel;
        StatusView want;
    };
    // The three flags are send, cancel and disconnect. Send needs a destination and no batch,
    // cancel follows the batch flag alone, and disconnect is on whenever there is a record. A
    // batch changes no text: both destination rows show the same route and limits.
    const std::vector<Row> rows = {
        {"no phone", nullptr, false, {noPhone, same, false, false, false}},
        {"no phone, batch stopping", nullptr, true, {noPhone, same, false, true, false}},
        {"idle", &idle, false, {connected, open, false, false, true}},
        {"idle, batch stopping", &idle, true, {connected, open, false, true, true}},
        {"destination", &dest, false, {route, limits, true, false, true}},
        {"destination, batch running", &dest, true, {route, limits, false, true, true}},
    };
    for (const Row& r : rows) EXPECT_EQ(statusFor(r.current, r.cancel, kName), r.want) << r.why;
}

TEST(RefreshStatus, OnlyTypeTargetIsADestination) {
    // A type other than the two known ones never reaches here (valid() refuses it), but the
    // send button must stay off for anything that is not exactly "target".
    target odd = testing::destination();
    // The rest of the record stays a full destination, so the capital letter alone must turn the
    // button off: the comparison is exact, case included.
    odd.Type = "Target";
    EXPECT_FALSE(statusFor(&odd, false, kName).send);
}

TEST(RefreshStatus, SizeText) {
    const std::string mb(kMegabytes), ceiling(kCeilingText);
    // Sizes are whole units of 1048576 bytes, rounded down: 500000 gives 0, and 2147483647, one
    // byte short of 2048 units, gives 2047. From 2147483648 on, the fixed ceiling text replaces
    // the number, up to the largest 64-bit value.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {1, "0" + mb},
        {500000, "0" + mb},
        {1048576, "1" + mb},
        {104857600, "100" + mb},
        {2147483647, "2047" + mb},
        {2147483648, ceiling},
        {9223372036854775807, ceiling},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(sizeText(bytes), text) << bytes;
}

TEST(RefreshStatus, ExtensionText) {
    // The leading dots go, letters become capitals, digits stay, and kDot takes the place of each
    // comma. A single extension gets no separator.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {".pdf,.epub", "PDF" + std::string(kDot) + "EPUB"},
        {".zip", "ZIP"},
        {".mp3,.m4a,.flac", "MP3" + std::string(kDot) + "M4A" + std::string(kDot) + "FLAC"},
        {".7z", "7Z"},
    };
    for (const auto& [list, text] : cases) EXPECT_EQ(extensionText(list), text) << list;
}

}  // namespace
}  // namespace envio::ui
