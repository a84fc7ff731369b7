/*
 * Runs QEMU as a child process and speaks its line-based qtest protocol over a Unix socket. Start
 * listens first, then forks, waits for QEMU to connect and tries one command. Port and memory
 * operations build command lines and pass them to Exchange, which sends them and collects one
 * answer per command through ReadLine. A broken connection goes through Lose, which keeps the
 * first reason and closes the socket; commands then fail until Start is called again. Stop
 * releases process, socket and folder, and serves Start, its error paths and the destructor.
 */
#include "tests/qtest/qemu_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qtest {

namespace {

constexpr const char *kQemuName = "qemu-system-x86_64";

// The end of what QEMU printed (its output goes to a file nothing else names).
std::string Tail(int fd, size_t max) {
    std::string text;
    char chunk[4096];
    off_t at = 0;
    // The offset is passed to pread because the child writes through the same open file: moving
    // the shared position would disturb where its next output lands.
    for (ssize_t n; (n = pread(fd, chunk, sizeof chunk, at)) > 0; at += n) text.append(chunk, static_cast<size_t>(n));
    if (text.size() > max) text = "..." + text.substr(text.size() - max);
    return text;
}

std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

QemuMachine::~QemuMachine() { Stop(); }

std::string QemuMachine::FindQemu() {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    // The last entry sets at to size + 1, which ends the loop. Empty entries are skipped:
    // "/usr/bin::/bin" tries two folders, not the current one in between.
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(at, end - at) + "/" + kQemuName;
        if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// The error string must not be null and should come in empty, since an empty string after the wait
// loop is taken to mean that accept failed. Any machine still running is stopped first.
bool QemuMachine::Start(const std::string &qemu, unsigned memoryMiB, std::string *error) {
    Stop();
    lost_.clear();
    buffer_.clear();
    // A writable array, because mkdtemp replaces the X characters in place.
    char dirTemplate[] = "/tmp/bk-qtest-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        *error = std::string("cannot make a folder for the qtest socket: ") + std::strerror(errno);
        return false;
    }
    dir_ = dirTemplate;
    const std::string socketPath = dir_ + "/qtest.sock";
    const std::string logPath = dir_ + "/qemu.log";

    // Close-on-exec keeps the listening socket out of the QEMU process. Listening starts before
    // the fork, so the socket is there when QEMU looks for it.
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0) {
        *error = std::string("cannot listen on ") + socketPath + ": " + std::strerror(errno);
        if (listener >= 0) close(listener);
        // With dir_ already set, Stop also removes the folder and the socket file.
        Stop();
        return false;
    }

    const std::string memory = std::to_string(memoryMiB);
    const std::string qtestArg = "unix:" + socketPath;
    std::vector<std::string> args = {qemu,   "-machine", "q35",    "-m",   memory,          "-display",
                                     "none", "-nodefaults", "-S", "-rtc", "clock=vm", "-qtest", qtestArg, "-qtest-log", "/dev/null"};
    // QEMU's output goes to a file that is unlinked at once: it is read only to say why
    // the machine did not start, and nothing is left behind however the test ends.
    const int log = open(logPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // The open descriptor keeps the file usable without its name, and the folder has to be empty
    // for the rmdir further down.
    unlink(logPath.c_str());
    // Taken before the fork, so that the child can tell whether its parent is still the same
    // process.
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(listener);
        if (log >= 0) close(log);
        Stop();
        return false;
    }
    if (child == 0) {
        // The machine goes with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test process ended before prctl took effect, no signal would ever come. The child
        // then has a different parent and leaves by itself.
        if (getppid() != parent) _exit(127);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        std::vector<char *> argv;
        // The pointers refer to the strings in args, which must stay unchanged until execv.
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(qemu.c_str(), argv.data());
        // Reached when execv fails. _exit skips the exit handlers and buffered output copied from
        // the test process, which would otherwise run twice.
        _exit(127);
    }
    pid_ = child;

    // Wait for the machine to connect, watching that it is still alive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (fd_ < 0) {
        pollfd p{listener, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop notice a child that has died long before the
        // full timeout.
        int ready = poll(&p, 1, 100);
        if (ready > 0) {
            fd_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            break;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so its number may be given to another process; Stop
            // must not signal it.
            pid_ = -1;
            *error = "qemu-system-x86_64 ended before it connected: " + Tail(log, 600);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            *error = "qemu-system-x86_64 did not connect within " + std::to_string(kStartTimeoutMs / 1000) +
                     " s: " + Tail(log, 600);
            break;
        }
    }
    // One connection is all that is needed. An accepted socket works on without the listener or
    // its path, so the folder can go now, and clearing dir_ tells Stop there is nothing left to
    // remove.
    close(listener);
    unlink(socketPath.c_str());
    rmdir(dir_.c_str());
    dir_.clear();
    if (fd_ < 0) {
        if (error->empty()) *error = std::string("accept: ") + std::strerror(errno);
        if (log >= 0) close(log);
        Stop();
        return false;
    }
    // The machine answers a first command only once it is ready.
    std::vector<std::string> answers;
    // The value read does not matter, only that an OK line comes back.
    if (!Exchange({InCommand(0x80, 1)}, &answers)) {
        *error = "qemu-system-x86_64 does not answer: " + lost_ + " " + Tail(log, 600);
        if (log >= 0) close(log);
        Stop();
        return false;
    }
    if (log >= 0) close(log);
    return true;
}

// Can be called at any time and repeatedly: each part checks its own field and resets it. The
// waitpid after the kill blocks until the child is gone, so no zombie is left.
void QemuMachine::Stop() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (!dir_.empty()) {
        unlink((dir_ + "/qtest.sock").c_str());
        rmdir(dir_.c_str());
        dir_.clear();
    }
}

void QemuMachine::Lose(const std::string &why) {
    // Later errors are often results of the first one, so the first reason is kept. The process
    // itself is left for Stop to end.
    if (lost_.empty()) lost_ = why;
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

// Returns one line without its newline. What arrived after it stays in buffer_ for the next call:
// if one read brings "OK" and "OK 0x1f" together, the second call returns without touching the
// socket. The deadline covers the whole line, however many reads it takes.
bool QemuMachine::ReadLine(std::string *line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Lose("no answer within " + std::to_string(kAnswerTimeoutMs) + " ms");
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;  // the deadline check above ends it
        char chunk[65536];
        ssize_t n = read(fd_, chunk, sizeof chunk);
        // A read of 0 bytes means the other end has closed, while a negative result is an error
        // with errno set.
        if (n <= 0) {
            Lose(n == 0 ? "the machine closed the connection" : std::string("read: ") + std::strerror(errno));
            return false;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// Returns false both when the connection is lost and when an answer is not OK. In the second case
// the list is still complete, in the order of the commands; after a loss it may be short, so
// callers index into it only after true. An empty command list succeeds without using the
// connection.
bool QemuMachine::Exchange(const std::vector<std::string> &commands, std::vector<std::string> *answers) {
    answers->clear();
    bool ok = true;
    // In batches small enough that the answers to one fit in the socket's buffers: the
    // machine stops reading while it cannot write.
    constexpr size_t kBatch = 256;
    // 600 commands go out as batches of 256, 256 and 88, and each batch is fully answered before
    // the next is sent.
    for (size_t first = 0; first < commands.size(); first += kBatch) {
        if (fd_ < 0) return false;
        const size_t last = std::min(commands.size(), first + kBatch);
        std::string text;
        for (size_t i = first; i < last; ++i) text += commands[i] + "\n";
        size_t sent = 0;
        while (sent < text.size()) {
            // send may take part of the text, so the loop goes on from sent. MSG_NOSIGNAL turns a
            // closed connection into an error return; without it SIGPIPE would end the test
            // program.
            ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Lose(std::string("send: ") + std::strerror(errno));
                return false;
            }
            sent += static_cast<size_t>(n);
        }
        // last counts from the first command of the whole call, as does the size of answers, so
        // the two can be compared across batches.
        while (answers->size() < last) {
            std::string line;
            if (!ReadLine(&line)) return false;
            // Asynchronous notices and the protocol's own log lines are no answers.
            if (line.rfind("IRQ", 0) == 0 || line.rfind("[", 0) == 0) continue;
            // A refused command does not end the loop. Its batch's other answers are still on
            // their way and would be taken for answers to later commands.
            if (line.rfind("OK", 0) != 0) ok = false;
            answers->push_back(line);
            ++commands_;
        }
    }
    return ok;
}

// Sizes other than 1 and 2 are sent as 32-bit accesses, so callers check the size beforehand. Port
// 0xCF8 with value 0x8000FB20 and size 4 gives "outl 0xcf8 0x8000fb20".
std::string QemuMachine::OutCommand(uint16_t port, uint32_t value, uint8_t size) {
    const char *op = size == 1 ? "outb" : size == 2 ? "outw" : "outl";
    return std::string(op) + " " + Hex(port) + " " + Hex(value);
}

std::string QemuMachine::InCommand(uint16_t port, uint8_t size) {
    const char *op = size == 1 ? "inb" : size == 2 ? "inw" : "inl";
    return std::string(op) + " " + Hex(port);
}

// "OK 0x1f" gives 31. A bare "OK", as a write is answered, has no value and gives nullopt, and so
// does a prefix with no hex digit after it.
std::optional<uint64_t> QemuMachine::AnswerValue(const std::string &answer) {
    if (answer.rfind("OK 0x", 0) != 0) return std::nullopt;
    char *end = nullptr;
    unsigned long long v = std::strtoull(answer.c_str() + 5, &end, 16);
    if (end == answer.c_str() + 5) return std::nullopt;
    return static_cast<uint64_t>(v);
}

bool QemuMachine::Out(uint16_t port, uint32_t value, uint8_t size) {
    std::vector<std::string> answers;
    return Exchange({OutCommand(port, value, size)}, &answers);
}

std::optional<uint32_t> QemuMachine::In(uint16_t port, uint8_t size) {
    std::vector<std::string> answers;
    // Once Exchange has returned true there is exactly one answer, so index 0 exists.
    if (!Exchange({InCommand(port, size)}, &answers)) return std::nullopt;
    auto v = AnswerValue(answers[0]);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

bool QemuMachine::ReadMemory(uint64_t address, uint32_t length, uint8_t *out) {
    if (length == 0) return true;
    std::vector<std::string> answers;
    if (!Exchange({"read " + Hex(address) + " " + Hex(length)}, &answers)) return false;
    const std::string &a = answers[0];
    // The answer must be the five characters "OK 0x" and two digits per byte, 13 characters for 4
    // bytes. Checking this first keeps the loop below inside the string; another shape ends the
    // connection.
    if (a.size() != 5 + 2 * size_t(length) || a.rfind("OK 0x", 0) != 0) {
        Lose("a memory read answered " + a.substr(0, 40));
        return false;
    }
    for (uint32_t i = 0; i < length; ++i) {
        // The digit pairs are in address order, so the first pair is the byte at address itself,
        // whatever the machine's byte order.
        char byte[3] = {a[5 + 2 * i], a[6 + 2 * i], 0};
        out[i] = static_cast<uint8_t>(std::strtoul(byte, nullptr, 16));
    }
    return true;
}

bool QemuMachine::WriteMemory(uint64_t address, uint32_t length, const uint8_t *bytes) {
    if (length == 0) return true;
    std::string hex = "0x";
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < length; ++i) {
        // High digit first, two per byte with leading zeros kept: the bytes 0x0A and 0xFF become
        // "0x0aff".
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    std::vector<std::string> answers;
    return Exchange({"write " + Hex(address) + " " + Hex(length) + " " + hex}, &answers);
}

}  // namespace qtest
