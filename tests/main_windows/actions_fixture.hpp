// A window with its actions, in-process, for the tests of what they do: a phone that the test
// plays on a real control connection through serve and setTarget, and a real upload receiver on
// loopback.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "main_windows/actions.hpp"
#include "transfer/control_server.hpp"
#include "transfer/destination.hpp"
#include "transfer/fake_phone.hpp"

namespace envio::win {

using namespace std::chrono_literals;
using net::Clock;
namespace fs = std::filesystem;

// The upload receiver: keeps each file by its X-File-Name, answers "Recebido."; a file named
// `held` is read up to its head and then never answered, so that it stays in flight.
struct Receiver {
    std::mutex mutex;
    std::vector<std::string> names;
    std::map<std::string, std::string> bodies;
    std::string held;
    std::atomic<bool> holding{false};
    testing::FakePhone phone{[this](net::Conn& conn) { serve(conn); }};

    void serve(net::Conn& conn) {
        char buffer[65536];
        std::string all;
        std::size_t end;
        while ((end = all.find("\r\n\r\n")) == std::string::npos) {
            auto got = conn.read(buffer);
            if (!got || *got == 0) return;
            all.append(buffer, *got);
        }
        const std::string head = all.substr(0, end);
        const auto at = head.find("X-File-Name: ");
        const std::string name = head.substr(at + 13, head.find("\r\n", at) - at - 13);
        if (name == held) {
            {
                std::lock_guard lock(mutex);
                names.push_back(name);
            }
            holding = true;
            while (true) {
                auto got = conn.read(buffer);
                if (!got || *got == 0) return;
            }
        }
        const auto lengthAt = head.find("Content-Length: ");
        const std::size_t length = std::stoull(head.substr(lengthAt + 16));
        std::string body = all.substr(end + 4);
        while (body.size() < length) {
            auto got = conn.read(buffer);
            if (!got || *got == 0) return;
            body.append(buffer, *got);
        }
        {
            std::lock_guard lock(mutex);
            names.push_back(name);
            bodies[name] = body;
        }
        (void)conn.writeAll("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\nRecebido.");
    }

    // Returns once every connection made before it has been served: the phone serves them one
    // at a time, in the order they came, and this one comes last. Its name is not kept.
    void settle() {
        auto c = net::connect4("127.0.0.1", phone.port(), Clock::now() + 30s);
        ASSERT_TRUE(c) << c.error().text;
        (*c)->setDeadline(Clock::now() + 30s);
        ASSERT_TRUE((*c)->writeAll("POST / HTTP/1.1\r\nX-File-Name: settle\r\nContent-Length: 0\r\n\r\n"));
        char buffer[256];
        for (Result<std::size_t> got = std::size_t{1}; got && *got > 0;) got = (*c)->read(buffer);
        std::lock_guard lock(mutex);
        ASSERT_TRUE(!names.empty() && names.back() == "settle") << "the receiver never served the last one";
        names.pop_back();
        bodies.erase("settle");
    }
};

class Actions_ : public ::testing::Test {
public:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("envio-actions-" + std::to_string(std::random_device()()));
        fs::create_directories(dir);
        actions = new Actions(*session);
        Result<std::unique_ptr<MainWindow>> made =
            MainWindow::create(session->instanceName, actions->handlers());
        ASSERT_TRUE(made) << made.error().text;
        window = std::move(*made);
        actions->attach(*window);
        refreshStatus(*window, *session);

        auto l = net::Listener::listen4(0);
        ASSERT_TRUE(l) << l.error().text;
        listener = std::move(*l);
        server = std::thread([this, queue = window->queue(), w = window.get(), s = session] {
            serve(*listener, [queue, w, s](std::shared_ptr<const target> t) {
                setTarget(*queue, *w, *s, std::move(t));
            });
        });
    }
    void TearDown() override {
        if (phone) phone->close();
        listener->close();
        server.join();
        // Steps still queued never run once the window is gone.
        window.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs the window's messages and posted steps, as the message loop does, until `done`.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        const auto until = Clock::now() + limit;
        auto last = Clock::now();
        while (!done()) {
            const auto now = Clock::now();
            maxGap = std::max(maxGap, now - last);
            last = now;
            if (now > until) return false;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            window->queue()->drain();
            Sleep(2);
        }
        return true;
    }

    // Plays the phone: connects, reads the greeting, offers the receiver as destination.
    void connectPhone(std::string extensions = ".pdf,.epub") {
        // Until the slot of the last connection has been given back, a new one is turned away.
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 100) << "never greeted";
            auto c = net::connect4("127.0.0.1", listener->port(), Clock::now() + 5s);
            ASSERT_TRUE(c) << c.error().text;
            phone = std::move(*c);
            phone->setDeadline(Clock::now() + 2s);
            char greeting[3];
            std::size_t got = 0;
            while (got < 3) {
                auto r = phone->read(std::span<char>(greeting + got, 3 - got));
                if (!r || *r == 0) break;
                got += *r;
            }
            if (got == 3) break;
            phone->close();
            Sleep(20);
        }
        phone->setDeadline(Clock::now() + 1h);
        sendLine(testing::destinationLine(
            {.port = receiver.phone.port(), .device = "Meu celular", .extensions = extensions}));
        ASSERT_TRUE(pump([&] { return window->sendButton().isEnabled(); }));
    }
    void sendLine(const std::string& line) { ASSERT_TRUE(phone->writeAll(line + "\n")); }

    std::wstring file(const std::string& name, const std::string& content) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.wstring();
    }
    std::string file8(const std::string& name, const std::string& content) {
        return toUtf8(file(name, content));
    }
    // What a click on the button tells the window, sent even while the button is disabled.
    void click(const win::Button& button) {
        SendMessageW(window->hwnd(), WM_COMMAND,
                     MAKEWPARAM(GetDlgCtrlID(button.hwnd()), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button.hwnd()));
    }
    bool batchEnded() { return !session->cancel && !window->cancelButton().isEnabled(); }
    int bar() { return window->progressBar().pos(); }

    std::chrono::steady_clock::duration maxGap{};
    fs::path dir;
    // Left to the process like the program's: a batch task may post after a test.
    ui::Session* session = new ui::Session{"Windows 0042"};
    Actions* actions = nullptr;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<net::Listener> listener;
    std::thread server;
    std::shared_ptr<net::Conn> phone;
    Receiver receiver;
};

}  // namespace envio::win
