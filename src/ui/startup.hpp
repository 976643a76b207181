// The order of start-up and shutdown, apart from the parts that do the work, so that every way
// out of it can be followed step by step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "transfer/control_server.hpp"
#include "ui/post_queue.hpp"
#include "ui/session.hpp"
#include "ui/texts.hpp"

namespace envio::ui {

// What start-up needs of the window it made: its status widgets and its posting queue, shared
// with tasks that may outlive the window.
struct Shown {
    StatusWidgets* widgets = nullptr;
    std::shared_ptr<PostQueue> queue;
};

// What start-up acquires and releases; run() fills these with the real operations.
struct Startup {
    std::function<Result<std::string>()> drawName;
    // Opens the control listener and gives its port.
    std::function<Result<std::uint16_t>()> openListener;
    std::function<void()> closeListener;
    // Registers instance, port; keeps the registration for withdraw.
    std::function<Result<>(const std::string& instance, std::uint16_t port)> announce;
    std::function<void()> withdraw;
    // The window, with its handlers acting on `session`.
    std::function<Result<Shown>(Session& session)> createWindow;
    // Starts the control server task on the listener with this delivery function.
    std::function<Result<>(Deliver)> startServer;
    // Until the window is gone, running posted steps.
    std::function<void(Session&)> runLoop;
};

// The steps in order; on every way out what was acquired is released in the reverse order.
// `session` gets the drawn name. It and the window must be left to the process's end: a
// connection task may still post through them.
Result<> startAndRun(const Startup& ops, Session& session);

}  // namespace envio::ui
