// A QEMU q35 machine driven over the qtest protocol: the test starts
// qemu-system-x86_64 with its CPU held in reset (-S: no firmware runs, the virtual
// clock stands still), listens on a Unix socket the machine connects to, and sends one
// command a line ("outb 0x70 0x0e", "inl 0xcfc", "read 0x1000 16"), each answered by one
// line ("OK", "OK 0x0015", "FAIL ..."). Every answer is awaited with a timeout; once an
// answer is missing or malformed the machine counts as lost and every later command
// fails. The process is killed when the object goes, and by the kernel when the test
// process dies first (parent-death signal).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qtest {

class QemuMachine {
public:
    static constexpr int kAnswerTimeoutMs = 5000;
    static constexpr int kStartTimeoutMs = 20000;

    QemuMachine() = default;
    ~QemuMachine();
    QemuMachine(const QemuMachine &) = delete;
    QemuMachine &operator=(const QemuMachine &) = delete;

    // The QEMU binary on PATH, or "" when it is not installed.
    static std::string FindQemu();

    // Starts `qemu` (a path) with the q35 machine and `memoryMiB` of RAM. False, with
    // the reason (and the end of QEMU's own output), when it did not come up.
    bool Start(const std::string &qemu, unsigned memoryMiB, std::string *error);
    bool Running() const { return fd_ >= 0; }
    // Why the machine was lost (empty while it runs).
    const std::string &LostReason() const { return lost_; }

    // The commands sent in one go and their answers in order (pipelined: one round trip
    // for the lot). False when any answer is missing or is not "OK...".
    bool Exchange(const std::vector<std::string> &commands, std::vector<std::string> *answers);

    // Port and memory accesses; false (or nullopt) when the machine did not answer OK.
    bool Out(uint16_t port, uint32_t value, uint8_t size);
    std::optional<uint32_t> In(uint16_t port, uint8_t size);
    bool ReadMemory(uint64_t address, uint32_t length, uint8_t *out);
    bool WriteMemory(uint64_t address, uint32_t length, const uint8_t *bytes);

    // Command texts, for building pipelined batches.
    static std::string OutCommand(uint16_t port, uint32_t value, uint8_t size);
    static std::string InCommand(uint16_t port, uint8_t size);
    // The value of an "OK 0x..." answer.
    static std::optional<uint64_t> AnswerValue(const std::string &answer);

    // Commands answered so far (the tests keep the traffic small).
    uint64_t CommandCount() const { return commands_; }

private:
    bool ReadLine(std::string *line);
    void Lose(const std::string &why);
    void Stop();

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string dir_;
    std::string buffer_;
    std::string lost_;
    uint64_t commands_ = 0;
};

}  // namespace qtest
