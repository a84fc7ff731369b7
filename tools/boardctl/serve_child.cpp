#include "tools/boardctl/serve_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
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

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    // Rounded up: a wait never ends before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reaps the child by the deadline: 1 with its status once it has ended, 0 while it still
// runs then (a child that closed its output and went on), -1 with errno when it cannot
// be waited for.
int ReapBy(pid_t pid, int &status, Clock::time_point deadline) {
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return 1;
        if (got < 0 && errno != EINTR) return -1;
        const int left = MillisecondsLeft(deadline);
        if (left == 0) return 0;
        poll(nullptr, 0, left < 10 ? left : 10);
    }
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
    // Every wait below, for the start, the output and the end, is bounded by this one.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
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
    const std::string stopped = "stopped after " + std::to_string(timeoutMs / 1000) + " s without an answer";
    auto stop = [&] {
        kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        r.failure = stopped;
        return r;
    };
    // The exec closes the report pipe; its failure comes through it as an errno.
    int execError = 0;
    ssize_t reported = -1;
    for (;;) {
        pollfd started{report.fd[0], POLLIN, 0};
        const int n = poll(&started, 1, MillisecondsLeft(deadline));
        if (n == 0) return stop();
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) reported = read(report.fd[0], &execError, sizeof execError);
        if (reported < 0 && errno == EINTR) continue;
        break;
    }
    if (reported == static_cast<ssize_t>(sizeof execError)) {
        int status = 0;
        if (ReapBy(pid, status, deadline) == 0) return stop();
        r.failure = "cannot run " + argv[0] + ": " + std::strerror(execError);
        return r;
    }
    out.CloseEnd(1);
    err.CloseEnd(1);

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
        const int left = MillisecondsLeft(deadline);
        if (left == 0) {
            timedOut = true;
            break;
        }
        pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
        if (!open[0]) fds[0].fd = -1;
        if (!open[1]) fds[1].fd = -1;
        const int n = poll(fds, 2, left);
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
    // Its output closed, the child still gets only what is left of its time to end.
    int status = 0;
    const int reaped = timedOut ? 0 : ReapBy(pid, status, deadline);
    if (reaped == 0) return stop();
    if (reaped < 0)
        r.failure = "cannot wait for " + argv[0] + ": " + std::strerror(errno);
    else if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else
        r.failure = "ended by signal " + std::to_string(WTERMSIG(status));
    return r;
}

}  // namespace boardctl
