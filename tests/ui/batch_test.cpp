#include "ui/batch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/stop.hpp"
#include "transfer/destination.hpp"
#include "ui/post_queue.hpp"

namespace envio::ui {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

// The window as the batch sees it, writing down each change in the order made.
struct Recorder : BatchWidgets {
    Session* session = nullptr;
    std::vector<std::string> events;
    std::string log;

    void setTransfer(std::string_view text) override { events.push_back("label " + std::string(text)); }
    void setProgress(const Progress& p) override {
        events.push_back("bar " + std::to_string(p.percent()));
    }
    void replaceLog(std::string_view text) override {
        log = text;
        events.push_back("log= " + log);
    }
    void appendLog(std::string_view text) override {
        log += text;
        events.push_back("log+ " + std::string(text));
    }
    void refreshStatus() override {
        events.push_back(std::string("refresh ") + (session->cancel ? "running" : "idle") + " " +
                         (session->current ? session->current->Type : "none"));
    }
};

std::shared_ptr<const target> record(std::string_view type, std::string extensions = ".pdf,.epub") {
    return std::make_shared<target>(type == "idle" ? testing::idle()
                                                   : testing::destination({.extensions = extensions}));
}

// The test's thread plays the UI thread: it runs the posted steps in order; the batch task is
// a real thread of its own.
struct Ui {
    Session session;
    Recorder widgets;
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<Step> steps;
    std::thread task;
    std::map<std::string, int> sends;  // by path, written by the task only
    // The fake upload; gets the context so that it can post as other threads do.
    std::function<Result<std::string>(std::string_view path, const CancelToken&, const Report&)>
        upload;

    Ui() {
        widgets.session = &session;
        session.current = record("target");
    }
    ~Ui() {
        if (task.joinable()) task.join();
    }

    void post(Step step) {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
        posted.notify_one();
    }

    BatchContext context() {
        return {session, widgets, [this](Step s) { post(std::move(s)); },
                [this](const target&, const CancelToken& token, std::string_view path,
                       const Report& report) {
                    ++sends[std::string(path)];
                    return upload(path, token, report);
                },
                [this](std::function<void()> f) -> Result<> {
                    task = std::thread(std::move(f));
                    return {};
                }};
    }

    // Runs steps until the batch has cleared `cancel`, then lets its task end.
    void finish() {
        if (!task.joinable()) return;
        while (session.cancel) {
            Step step;
            {
                std::unique_lock lock(mutex);
                ASSERT_TRUE(posted.wait_for(lock, 10s, [&] { return !steps.empty(); }))
                    << "the batch never posted its final step";
                step = std::move(steps.front());
                steps.pop_front();
            }
            step();
        }
        task.join();
        std::lock_guard lock(mutex);
        EXPECT_TRUE(steps.empty()) << "a step was posted after the final one";
    }

    void send(std::vector<std::string> paths) {
        sendFiles(context(), std::move(paths));
        finish();
    }
};

// An upload that reports, as send does, the size and then half and all of the file, and gets the
// phone's answer.
Result<std::string> delivered(std::string_view, const CancelToken&, const Report& report) {
    report({0, 200});
    report({100, 200});
    report({200, 200});
    return std::string("Recebido.");
}

TEST(Batch, ThreeFilesInOrder) {
    Ui ui;
    ui.widgets.log = "old";
    ui.upload = delivered;
    ui.send({"C:\\Docs\\a.pdf", "C:\\Docs\\b.pdf", "/home/u/c.epub"});
    const std::vector<std::string> want = {
        "refresh running target", "log= ", "bar 0",
        // The size alone leaves the label as the file's start set it.
        "label 1 de 3    a.pdf", "bar 0", "bar 0", "bar 50", "label 50%    1 de 3    a.pdf",
        "bar 100", "label 100%    1 de 3    a.pdf", "log+ a.pdf    Recebido.\r\n",
        "label 2 de 3    b.pdf", "bar 0", "bar 0", "bar 50", "label 50%    2 de 3    b.pdf",
        "bar 100", "label 100%    2 de 3    b.pdf", "log+ b.pdf    Recebido.\r\n",
        "label 3 de 3    c.epub", "bar 0", "bar 0", "bar 50", "label 50%    3 de 3    c.epub",
        "bar 100", "label 100%    3 de 3    c.epub", "log+ c.epub    Recebido.\r\n",
        "label " + std::string(kTransferResting), "refresh idle target",
    };
    EXPECT_EQ(ui.widgets.events, want);
    EXPECT_FALSE(ui.session.cancel);
}

// With the window's queue, what waits together folds: the log keeps every line in order, the bar
// and the label show the newest values, and another step between them keeps its place.
TEST(Batch, WaitingChangesFoldIntoOneStepInOrder) {
    Ui ui;
    PostQueue queue(nullptr);
    ui.upload = [&](std::string_view path, const CancelToken& t, const Report& r) {
        if (path.ends_with("b.pdf")) queue.post([&] { ui.widgets.events.push_back("other"); });
        return delivered(path, t, r);
    };
    BatchContext context = ui.context();
    context.post = [&](Step step) { queue.post(std::move(step)); };
    context.postOrFold = [&](const void* kind, const std::function<void()>& fold,
                             const std::function<Step()>& make) {
        queue.postOrFold(kind, fold, make);
    };
    sendFiles(context, {"C:\\Docs\\a.pdf", "C:\\Docs\\b.pdf", "/home/u/c.epub"});
    ui.task.join();  // everything is posted and waits
    EXPECT_EQ(queue.posted(), 17u);
    queue.drain();
    EXPECT_EQ(queue.run(), 4u);
    const std::vector<std::string> want = {
        "refresh running target", "log= ", "bar 0",
        // a's start, progress and line, and b's start: the label and the bar as b's start set them
        "log+ a.pdf    Recebido.\r\n", "label 2 de 3    b.pdf", "bar 0",
        "other",
        "log+ b.pdf    Recebido.\r\nc.epub    Recebido.\r\n", "bar 100",
        "label 100%    3 de 3    c.epub",
        "label " + std::string(kTransferResting), "refresh idle target",
    };
    EXPECT_EQ(ui.widgets.events, want);
    EXPECT_EQ(ui.widgets.log, "a.pdf    Recebido.\r\nb.pdf    Recebido.\r\nc.epub    Recebido.\r\n");
    EXPECT_FALSE(ui.session.cancel);
}

TEST(Batch, ARefusedFileIsLoggedAndTheNextIsSent) {
    Ui ui;
    ui.upload = [](std::string_view path, const CancelToken& t, const Report& r) -> Result<std::string> {
        if (path.ends_with(".txt")) return Error{ErrorKind::local, std::string(kFormatRefused)};
        return delivered(path, t, r);
    };
    ui.send({"/d/notes.txt", "/d/book.pdf"});
    EXPECT_EQ(ui.widgets.log, "notes.txt    " + std::string(kFormatRefused) +
                                  "\r\nbook.pdf    Recebido.\r\n");
    EXPECT_EQ(ui.sends.size(), 2u);
}

TEST(Batch, ARefusedLastFileLeavesTheBarAtZero) {
    Ui ui;
    ui.upload = [](std::string_view, const CancelToken&, const Report&) -> Result<std::string> {
        return Error{ErrorKind::local, std::string(kSizeRefused)};
    };
    ui.send({"/d/empty.pdf"});
    const auto& e = ui.widgets.events;
    const auto lastBar = std::find_if(e.rbegin(), e.rend(), [](auto& s) { return s.starts_with("bar "); });
    ASSERT_NE(lastBar, e.rend());
    EXPECT_EQ(*lastBar, "bar 0");
}

// The file in flight is aborted (as the HTTP exchange is) once the token is set.
Result<std::string> abortedOnCancel(const CancelToken& token) {
    std::mutex mutex;
    std::condition_variable woken;
    bool cancelled = false;
    StopCallback wake(token.stopToken(), [&] {
        std::lock_guard lock(mutex);
        cancelled = true;
        woken.notify_one();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(woken.wait_for(lock, 10s, [&] { return cancelled; })) << "the token was never set";
    return Error{ErrorKind::reset, std::string(kInterrupted)};
}

TEST(Batch, StoppedDuringTheSecondOfThree) {
    struct Case {
        const char* why;
        std::function<void(Ui&)> stop;  // posted while the second file is in flight
        std::string after;              // the record current holds afterwards
    };
    const std::vector<Case> cases = {
        {"the cancel button", [](Ui& ui) { ui.session.cancel(); }, "target"},
        {"the cancel button twice", [](Ui& ui) { ui.session.cancel(); ui.session.cancel(); },
         "target"},
        // What setTarget does with an idle record and with the end of the connection.
        {"an idle record", [](Ui& ui) { ui.session.cancel(); ui.session.current = record("idle"); },
         "idle"},
        {"the connection's end", [](Ui& ui) { ui.session.cancel(); ui.session.current = nullptr; },
         "none"},
    };
    for (const Case& c : cases) {
        Ui ui;
        ui.upload = [&](std::string_view path, const CancelToken& token, const Report& report) {
            if (!path.ends_with("b.pdf")) return delivered(path, token, report);
            report({30, 100});
            ui.post([&] { c.stop(ui); });
            return abortedOnCancel(token);
        };
        ui.send({"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"});
        EXPECT_EQ(ui.widgets.log,
                  "a.pdf    Recebido.\r\nb.pdf    " + std::string(kStopped) + "\r\n")
            << c.why;
        EXPECT_EQ(ui.sends, (std::map<std::string, int>{{"/d/a.pdf", 1}, {"/d/b.pdf", 1}}))
            << c.why;
        const std::vector<std::string> tail = {"label " + std::string(kTransferResting),
                                               "refresh idle " + c.after};
        ASSERT_GE(ui.widgets.events.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(ui.widgets.events.end() - 2, ui.widgets.events.end()),
                  tail) << c.why;
        // The bar keeps where the stopped file was.
        EXPECT_NE(std::find(ui.widgets.events.begin(), ui.widgets.events.end(), "bar 30"),
                  ui.widgets.events.end()) << c.why;
    }
}

TEST(Batch, ASuccessJustBeforeTheCancelKeepsItsAnswer) {
    Ui ui;
    ui.upload = [&](std::string_view path, const CancelToken& token, const Report& report) {
        if (!path.ends_with("b.pdf")) return delivered(path, token, report);
        token.canceller()();  // cancelled after the answer was read
        return Result<std::string>(std::string("Recebido."));
    };
    ui.send({"/d/a.pdf", "/d/b.pdf", "/d/c.pdf"});
    EXPECT_EQ(ui.widgets.log, "a.pdf    Recebido.\r\nb.pdf    Recebido.\r\n");
}

TEST(Batch, TheTokenIsReleasedWhenTheTaskEnds) {
    Ui ui;
    StopToken seen;
    ui.upload = [&](std::string_view p, const CancelToken& token, const Report& r) {
        seen = token.stopToken();
        return delivered(p, token, r);
    };
    ui.send({"/d/a.pdf"});
    EXPECT_TRUE(seen.possible());
    EXPECT_TRUE(seen.requested());
}

// No thread for the batch: its reason is the log, and the window is ready for another try. The
// thread is asked for before the window changes, so that the upload does not wait for them.
TEST(Batch, ABatchWithNoThreadLeavesItsReasonAndNothingRunning) {
    Ui ui;
    ui.upload = delivered;
    BatchContext context = ui.context();
    context.start = [&](std::function<void()>) -> Result<> {
        ui.widgets.events.push_back("start");
        return Error{ErrorKind::system, "thread: Resource temporarily unavailable"};
    };
    sendFiles(context, {"/d/a.pdf"});
    EXPECT_EQ(ui.widgets.events,
              (std::vector<std::string>{"start", "refresh running target", "log= ", "bar 0",
                                        "log= thread: Resource temporarily unavailable\r\n",
                                        "refresh idle target"}));
    EXPECT_FALSE(ui.session.cancel);
    EXPECT_TRUE(ui.sends.empty());
}

TEST(Batch, RequestsThatAreRefused) {
    struct Case {
        const char* why;
        std::shared_ptr<const target> current;
        bool running;
        std::vector<std::string> paths;
        std::vector<std::string> events;  // what the window shows
    };
    const std::vector<Case> cases = {
        {"no phone", nullptr, false, {"/d/a.pdf"}, {}},
        {"idle record", record("idle"), false, {"/d/a.pdf"}, {}},
        {"batch running", record("target"), true, {"/d/a.pdf"}, {}},
        {"empty list", record("target"), false, {}, {}},
        {"two files for a ZIP-only destination", record("target", ".zip"), false,
         {"/d/a.zip", "/d/b.zip"}, {"log= " + std::string(kOneZip)}},
    };
    for (const Case& c : cases) {
        Ui ui;
        ui.upload = delivered;
        ui.session.current = c.current;
        bool otherCancelled = false;
        if (c.running) ui.session.cancel = [&] { otherCancelled = true; };
        sendFiles(ui.context(), c.paths);
        EXPECT_FALSE(ui.task.joinable()) << c.why;
        EXPECT_EQ(ui.widgets.events, c.events) << c.why;
        EXPECT_EQ(static_cast<bool>(ui.session.cancel), c.running) << c.why;
        EXPECT_FALSE(otherCancelled) << c.why;
    }
}

TEST(Batch, TheSingleZipRuleAppliesToZipAlone) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> sent = {
        {".zip", {"/d/a.zip"}},
        {".zip,.rar", {"/d/a.zip", "/d/b.rar"}},
        {".rar,.zip", {"/d/a.zip", "/d/b.rar"}},
    };
    for (const auto& [extensions, paths] : sent) {
        Ui ui;
        ui.upload = delivered;
        ui.session.current = record("target", extensions);
        ui.send(paths);
        EXPECT_EQ(ui.sends.size(), paths.size()) << extensions;
    }
}

TEST(Batch, NamesAndAnswersCannotBreakTheLogLine) {
    Ui ui;
    ui.upload = [](std::string_view, const CancelToken&, const Report&) -> Result<std::string> {
        return std::string("ok\r\nfake.pdf    Recebido.\0cut"sv);
    };
    ui.send({"/d/a\nb.pdf"});
    EXPECT_EQ(ui.widgets.log, "a b.pdf    ok  fake.pdf    Recebido. cut\r\n");
}

// Whatever a terminal or the log could take as a control: C0, DEL and C1, as code points and as
// stray bytes, each one blank; UTF-8 whose bytes merely lie in the C1 range stays.
TEST(Batch, OneLineBlanksEveryControl) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"a\tb\x7f" "c", "a b c"},
        {"\xc2\x9b" "31m", " 31m"},                    // U+009B, the 8-bit CSI
        {"\xc2\x80x\xc2\x9f", " x "},                 // the first and last C1 controls
        {"\x9b" "31m\x85", " 31m "},                    // the same as stray bytes
        {"\xc2\xa0\xc3\xa9\xe2\x86\x92", "\xc2\xa0\xc3\xa9\xe2\x86\x92"},  // NBSP, é, →
        {"\xe6\x97\xa5\xf0\x9f\x93\x9a", "\xe6\x97\xa5\xf0\x9f\x93\x9a"},  // 日, 📚
        {"\xe2\x86", "\xe2 "},                         // a cut sequence: stray bytes
        {"\xc0\x9b", "\xc0 "},                          // overlong: the lead stays, 0x9B goes
        {"\xff\xfe", "\xff\xfe"},                      // other stray bytes cannot steer
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(oneLine(text), shown) << text;
}

TEST(Batch, AnUploadsFailureInTheUsersWords) {
    using Why = UploadError::Why;
    struct Case {
        const char* why;
        UploadError failure;
        Error want;
    };
    const std::string refused(kRefusedPrefix);
    const std::vector<Case> cases = {
        {"format", {Why::format, ErrorKind::local, 0, {}},
         {ErrorKind::local, std::string(kFormatRefused)}},
        {"size", {Why::size, ErrorKind::local, 0, {}},
         {ErrorKind::local, std::string(kSizeRefused)}},
        {"interrupted, its cause dropped", {Why::interrupted, ErrorKind::timeout, 0, "deadline"},
         {ErrorKind::timeout, std::string(kInterrupted)}},
        {"refused", {Why::refused, ErrorKind::refused, 413, "grande demais"},
         {ErrorKind::refused, refused + "413" + std::string(kRefusedAfterCode) + "grande demais"}},
        {"refused without an answer keeps the blank", {Why::refused, ErrorKind::refused, 302, ""},
         {ErrorKind::refused, refused + "302" + std::string(kRefusedAfterCode)}},
        {"no remote end", {Why::noRemoteEnd, ErrorKind::local, 0, {}},
         {ErrorKind::local, std::string(kNoRemoteEnd)}},
        {"the system's own text", {Why::other, ErrorKind::system, 0, "open a.pdf: denied"},
         {ErrorKind::system, "open a.pdf: denied"}},
    };
    for (const Case& c : cases) {
        const Result<std::string> r = worded(c.failure);
        ASSERT_FALSE(r) << c.why;
        EXPECT_EQ(r.error().kind, c.want.kind) << c.why;
        EXPECT_EQ(r.error().text, c.want.text) << c.why;
    }
    const Result<std::string> answer = worded(std::string("Recebido."));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "Recebido.");
}

TEST(Batch, StatusAndProgressLines) {
    const std::string status = "12" + std::string(kOf) + "200" + std::string(kGap) + "x.pdf";
    EXPECT_EQ(fileStatus(12, 200, "x.pdf"), status);
    EXPECT_EQ(progressText(7, status), "7" + std::string(kPercent) + std::string(kGap) + status);
}

}  // namespace
}  // namespace envio::ui
