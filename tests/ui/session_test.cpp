// refreshStatus and setTarget on recording widgets: what the window shows for each record, and
// when the change reaches it.
#include "ui/session.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transfer/destination.hpp"
#include "ui/texts.hpp"

namespace envio::ui {
namespace {

// Every change in the order made, and the state it leaves.
struct Recorder final : StatusWidgets {
    std::vector<std::string> calls;
    std::string status, hint;
    bool send = false, cancel = false, disconnect = false;

    void setStatus(std::string_view text) override {
        status = text;
        calls.push_back("status");
    }
    void setHint(std::string_view text) override {
        hint = text;
        calls.push_back("hint");
    }
    void setEnabled(Button button, bool enabled) override {
        (button == Button::send ? send : button == Button::cancel ? cancel : disconnect) = enabled;
        calls.push_back(button == Button::send     ? "send"
                        : button == Button::cancel ? "cancel"
                                                   : "disconnect");
    }
    // "status | hint | send cancel disconnect"
    std::string shown() const {
        return status + " | " + hint + " | " + std::to_string(send) + std::to_string(cancel) +
               std::to_string(disconnect);
    }
};

std::shared_ptr<const target> record(std::string_view type, std::string device) {
    return std::make_shared<target>(type == "idle" ? testing::idle(std::move(device))
                                                   : testing::destination({.device = device}));
}

const std::string kNoPhoneShown = std::string(kNoPhone) + "Windows 0042" +
                                  std::string(kFullStop) + " | " + std::string(kSameNetwork);
const std::string kDestination = "Meu celular" + std::string(kArrow) + "Livros | PDF" +
                                 std::string(kDot) + "EPUB" + std::string(kUpTo) + "100" +
                                 std::string(kMegabytes) + std::string(kPerFile);
// The idle record's lines for `device`.
std::string connected(std::string_view device) {
    return std::string(kConnectedTo).append(device).append(" | ").append(kOpenLibrary);
}

TEST(RefreshStatus, SetsTheButtonsFirstThenTheLinesForTheSession) {
    Recorder widgets;
    Session session{"Windows 0042"};
    refreshStatus(widgets, session);
    EXPECT_EQ(widgets.calls,
              (std::vector<std::string>{"send", "disconnect", "cancel", "status", "hint"}));
    EXPECT_EQ(widgets.shown(), kNoPhoneShown + " | 000");

    session.current = record("target", "Meu celular");
    refreshStatus(widgets, session);
    EXPECT_EQ(widgets.shown(), kDestination + " | 101");
}

// The queue as the window's loop drains it; nothing wakes it here.
struct Loop {
    std::shared_ptr<PostQueue> queue = std::make_shared<PostQueue>(nullptr);
    Recorder widgets;
    Session session{"Windows 0042"};
    std::vector<std::string> seen;
    void look() { queue->post([this] { seen.push_back(widgets.shown()); }); }
};

TEST(SetTarget, ShowsEachRecordInOrderOnlyWhenTheLoopRunsIt) {
    Loop loop;
    const std::vector<std::shared_ptr<const target>> records = {
        record("idle", "Tom & Jerry"), record("target", "Meu celular"), nullptr};
    for (const auto& r : records) {
        const std::size_t refreshes = loop.widgets.calls.size();
        std::thread connection([&] { setTarget(*loop.queue, loop.widgets, loop.session, r); });
        connection.join();
        // Posted from another thread, applied by nobody yet.
        EXPECT_EQ(loop.widgets.calls.size(), refreshes);
        loop.queue->drain();
        EXPECT_EQ(loop.session.current, r);
        loop.seen.push_back(loop.widgets.shown());
    }
    EXPECT_EQ(loop.seen, (std::vector<std::string>{connected("Tom & Jerry") + " | 001",
                                                   kDestination + " | 101",
                                                   kNoPhoneShown + " | 000"}));
}

// Records that wait together end as the newest: the queue holds one of their steps however many
// come, it runs after the steps posted before the newest, and it still stops a running batch.
TEST(SetTarget, RecordsThatWaitTogetherFoldIntoTheNewest) {
    Loop loop;
    int cancels = 0;
    loop.session.current = record("target", "Meu celular");
    loop.session.cancel = [&] { ++cancels; };  // a batch runs
    std::thread connection([&] {
        for (int i = 0; i < 5000; ++i) {
            setTarget(*loop.queue, loop.widgets, loop.session,
                      record(i % 2 ? "idle" : "target", "Meu celular"));
            EXPECT_LE(loop.queue->size(), 2u);
        }
        loop.look();
        setTarget(*loop.queue, loop.widgets, loop.session, nullptr);
        loop.look();
    });
    connection.join();
    EXPECT_EQ(loop.queue->size(), 3u);
    loop.queue->drain();
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(loop.session.cancel) << "only the batch's own end clears it";
    EXPECT_EQ(loop.session.current, nullptr);
    // The look posted before the newest record runs before it.
    ASSERT_EQ(loop.seen.size(), 2u);
    EXPECT_EQ(loop.seen[0], " |  | 000");
    EXPECT_EQ(loop.seen[1], kNoPhoneShown + " | 010");
    EXPECT_EQ(loop.widgets.calls.size(), 5u) << "refreshed once";
}

TEST(SetTarget, StopsARunningBatchAndLeavesItsCancelToItsOwnEnd) {
    Loop loop;
    int cancels = 0;
    loop.session.current = record("target", "Meu celular");
    loop.session.cancel = [&] { ++cancels; };  // a batch runs
    setTarget(*loop.queue, loop.widgets, loop.session, record("idle", "Meu celular"));
    loop.queue->drain();
    loop.seen.push_back(loop.widgets.shown());
    setTarget(*loop.queue, loop.widgets, loop.session, nullptr);
    loop.queue->drain();
    loop.seen.push_back(loop.widgets.shown());
    // Each record asks the batch to stop; the cancel button stays until the batch has ended.
    EXPECT_EQ(cancels, 2);
    EXPECT_TRUE(loop.session.cancel);
    ASSERT_EQ(loop.seen.size(), 2u);
    EXPECT_EQ(loop.seen[0], connected("Meu celular") + " | 011");
    EXPECT_EQ(loop.seen[1], kNoPhoneShown + " | 010");
}

TEST(SetTarget, NothingRunsOnceTheWindowIsGone) {
    Loop loop;
    loop.queue->close();
    setTarget(*loop.queue, loop.widgets, loop.session, record("idle", "Meu celular"));
    loop.queue->drain();
    EXPECT_TRUE(loop.widgets.calls.empty());
    EXPECT_EQ(loop.session.current, nullptr);
}

}  // namespace
}  // namespace envio::ui
