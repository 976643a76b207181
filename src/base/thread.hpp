// Threads started as results: a system that refuses a thread (resources, a limit) gives an error
// value, never an exception across a module boundary.
#pragma once

#include <functional>
#include <thread>

#include "base/result.hpp"

namespace envio {

Result<std::thread> startThread(std::function<void()> task);
// The same, not waited for by anyone.
Result<> startDetached(std::function<void()> task);

namespace testing {

// While one lives, the process's thread starts fail once `allowed` more have succeeded: the
// seam through which tests reach the paths of a refused thread.
class RefuseThreads {
public:
    explicit RefuseThreads(int allowed = 0);
    ~RefuseThreads();
    RefuseThreads(const RefuseThreads&) = delete;
    RefuseThreads& operator=(const RefuseThreads&) = delete;
};

}  // namespace testing
}  // namespace envio
