// A console tool started as a child process, with its standard output and error read as lines.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace envio::testing {

class Process {
public:
    explicit Process(std::vector<std::string> args) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait();
        }
        close(out_);
        close(err_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of standard output, without its line feed; none at the end or after `limit`.
    std::optional<std::string> line(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return readLine(out_, outBuffer_, limit);
    }
    std::optional<std::string> errorLine(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return readLine(err_, errBuffer_, limit);
    }

    void signal(int number) { kill(pid_, number); }

    // The exit status, or -1 when it did not exit normally or, given a limit, was killed for
    // not having exited within it.
    int wait(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        int status = 0;
        if (pid_ <= 0) return -1;
        if (limit) {
            const auto deadline = std::chrono::steady_clock::now() + *limit;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    pid_ = -1;
                    return -1;
                }
                poll(nullptr, 0, 10);
            }
        } else if (waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static std::optional<std::string> readLine(int fd, std::string& buffer,
                                               std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto lf = buffer.find('\n'); lf != std::string::npos) {
                std::string line = buffer.substr(0, lf);
                buffer.erase(0, lf + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const auto n = read(fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuffer_;
    std::string errBuffer_;
};

// A command line and how the tool must end for it, at once: the exit status, the first line of
// standard output, and standard error, which holds at most one line. Each text given must begin
// the line; an empty text means nothing at all was printed there.
struct Ending {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

inline bool begins(const std::optional<std::string>& line, const std::string& want) {
    return want.empty() ? !line : line && line->rfind(want, 0) == 0;
}

inline void expectEndings(const std::string& tool, const std::vector<Ending>& cases) {
    using namespace std::chrono_literals;
    for (const Ending& c : cases) {
        std::vector<std::string> args{tool};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process p(args);
        const std::string why = ::testing::PrintToString(c.args);
        const auto out = p.line(2s);
        const auto err = p.errorLine(2s);
        EXPECT_TRUE(begins(out, c.out)) << why << ", standard output: " << out.value_or("none");
        EXPECT_TRUE(begins(err, c.err)) << why << ", standard error: " << err.value_or("none");
        EXPECT_FALSE(p.errorLine(200ms)) << why << ": more than one line on standard error";
        EXPECT_EQ(p.wait(2s), c.status) << why;
    }
}

}  // namespace envio::testing
