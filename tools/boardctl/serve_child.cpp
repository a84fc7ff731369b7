#include "tools/boardctl/serve_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// A test hook: BK_SERVE_CTRL_C_AT_START=WORD makes a run whose arguments hold WORD send
// SIGINT to the server's process group as it starts, while it is still in that group: a
// Ctrl-C at the moment a run (an update) starts. Read before the fork: the child of a
// threaded process calls only what is safe after a fork.
bool CtrlCAtStart(const std::vector<std::string> &argv) {
    const char *word = std::getenv("BK_SERVE_CTRL_C_AT_START");
    if (word == nullptr || *word == '\0') return false;
    for (size_t i = 1; i < argv.size(); ++i)
        if (argv[i] == word) return true;
    return false;
}

// In the forked child, every signal blocked: a process group of its own, so that a Ctrl-C
// meant for the server does not cut the run (a flash update) short, the server waits for
// it. A Ctrl-C that came before the child left the server's group is pending in it and
// was meant for the server: it is dropped (a signal set to be ignored is discarded), then
// the run gets SIGINT and SIGTERM back with nothing blocked. Only calls that are safe
// after a fork; an exec failure goes back through report.
[[noreturn]] void StartChild(char *const *args, int outFd, int errFd, int reportFd, bool ctrlCAtStart) {
    if (ctrlCAtStart) kill(0, SIGINT);
    setpgid(0, 0);
    struct sigaction dflt {}, ignore {};
    dflt.sa_handler = SIG_DFL;
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM}) {
        sigaction(sig, &ignore, nullptr);
        sigaction(sig, &dflt, nullptr);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
        dup2(null, 0);
        close(null);
    }
    dup2(outFd, 1);
    dup2(errFd, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(args[0], args, environ);
    const int error = errno;
    (void)!write(reportFd, &error, sizeof error);
    _exit(127);
}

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
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const bool ctrlCAtStart = CtrlCAtStart(argv);
    // The child's exec failure comes back as its errno; an exec closes the pipe.
    Pipe report;
    if (pipe2(report.fd, O_CLOEXEC) != 0) {
        r.failure = std::string("cannot make a pipe: ") + std::strerror(errno);
        return r;
    }
    // Every signal is held in the child until it has left the server's process group and
    // dropped what reached it there.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t pid = fork();
    if (pid == 0) StartChild(args.data(), out.fd[1], err.fd[1], report.fd[1], ctrlCAtStart);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        r.failure = "cannot run " + argv[0] + ": " + std::strerror(forkError);
        return r;
    }
    report.CloseEnd(1);
    int execError = 0;
    ssize_t got = 0;
    while ((got = read(report.fd[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof execError)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        r.failure = "cannot run " + argv[0] + ": " + std::strerror(execError);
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
