#include "tools/boardctl/serve_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char **environ;

namespace boardctl {

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void CloseEnd(int i) {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
};

}  // namespace

ChildResult RunChild(const std::vector<std::string> &argv, int timeoutMs,
                     const std::function<void(const std::string &)> &onErrLine) {
    ChildResult r;
    if (argv.empty()) {
        r.failure = "no program to run";
        return r;
    }
    Pipe out, err;
    if (pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0) {
        r.failure = std::string("cannot make a pipe: ") + std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // The server blocks SIGINT and SIGTERM for its own threads; the run gets them back.
    // It runs in a process group of its own: a Ctrl-C meant for the server does not cut a
    // run (a flash update) short, the server waits for it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        r.failure = "cannot run " + argv[0] + ": " + std::strerror(spawned);
        return r;
    }
    out.CloseEnd(1);
    err.CloseEnd(1);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    auto deliver = [&](char c) {
        if (c == '\n' || c == '\r') {
            if (!line.empty() && onErrLine) onErrLine(line);
            line.clear();
        } else {
            line += c;
        }
    };
    bool open[2] = {true, true};
    bool timedOut = false;
    while (open[0] || open[1]) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
        if (!open[0]) fds[0].fd = -1;
        if (!open[1]) fds[1].fd = -1;
        const int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got <= 0) {
                open[i] = false;
                continue;
            }
            if (i == 0) {
                r.out.append(buf, static_cast<size_t>(got));
            } else {
                r.err.append(buf, static_cast<size_t>(got));
                for (ssize_t k = 0; k < got; ++k) deliver(buf[k]);
            }
        }
    }
    if (!line.empty() && onErrLine) onErrLine(line);
    if (timedOut) {
        kill(pid, SIGKILL);
        r.failure = "stopped after " + std::to_string(timeoutMs / 1000) + " s without an answer";
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!timedOut) {
        if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
        else r.failure = "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return r;
}

}  // namespace boardctl
