/*
 * Carries port, mapping and configuration accesses to the machine as qtest commands. Map fills a
 * buffer through ReadIn, port accesses run between WriteAll and ReadAll, and Unmap ends with
 * WriteBack. Every mapping keeps a second copy, synced, and the difference between the two is what
 * gets written. Addresses in the configuration window travel as pairs of port commands, other
 * addresses as memory commands. These go straight to QemuMachine and not through PortRead or
 * PortWrite, which would start another round of synchronising.
 */
#include "tests/qtest/qemu_hwio.h"

#include <cstdio>
#include <cstring>

namespace qtest {

namespace {

constexpr uint16_t kConfigAddressPort = 0xCF8;
constexpr uint16_t kConfigDataPort = 0xCFC;
constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kHeaderBytes = 0x100;  // what the configuration mechanism reaches

// The function of a configuration-window page, as configuration mechanism #1 addresses it.
uint32_t PageConfigAddress(uint64_t page) {
    // The page offset holds bus, device and function in bits 20, 15 and 12 upwards. Page
    // 0xC00FB000 has offset 0xFB000: bus 0, device 31, function 3, so the address is 0x8000FB00.
    const uint64_t off = page - QemuHwio::kConfigWindow;
    return QemuHwio::ConfigAddress(static_cast<uint8_t>(off >> 20), static_cast<uint8_t>((off >> 15) & 31),
                                   static_cast<uint8_t>((off >> 12) & 7), 0);
}

}  // namespace

// The address port selects a whole register word, and the low two bits of reg pick the byte lane
// at the data port: reg 0x0E selects word 0x0C and reads at 0xCFE. The first answer belongs to the
// address write, the second carries the value.
bool QemuHwio::ConfigRead(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, uint8_t size, uint32_t &value) {
    std::vector<std::string> answers;
    if (!machine_.Exchange({QemuMachine::OutCommand(kConfigAddressPort, ConfigAddress(bus, dev, fn, reg), 4),
                            QemuMachine::InCommand(static_cast<uint16_t>(kConfigDataPort + (reg & 3)), size)},
                           &answers))
        return false;
    auto v = QemuMachine::AnswerValue(answers[1]);
    if (!v) return false;
    value = static_cast<uint32_t>(*v);
    return true;
}

bool QemuHwio::ConfigWrite(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg, uint32_t value, uint8_t size) {
    std::vector<std::string> answers;
    return machine_.Exchange(
        {QemuMachine::OutCommand(kConfigAddressPort, ConfigAddress(bus, dev, fn, reg), 4),
         QemuMachine::OutCommand(static_cast<uint16_t>(kConfigDataPort + (reg & 3)), value, size)},
        &answers);
}

bool QemuHwio::ReadConfigPages(uint64_t phys, uint32_t length, uint8_t *out) {
    const uint64_t first = phys & ~uint64_t(kPage - 1);
    const uint64_t end = phys + length;
    std::vector<uint64_t> pages;
    // Whole pages are visited even for a partial range: 4 bytes at 0xC00F8FFE touch pages
    // 0xC00F8000 and 0xC00F9000.
    for (uint64_t page = first; page < end; page += kPage) pages.push_back(page);

    // Which functions answer: the identity word of each, in one batch.
    std::vector<std::string> commands, answers;
    for (uint64_t page : pages) {
        commands.push_back(QemuMachine::OutCommand(kConfigAddressPort, PageConfigAddress(page), 4));
        commands.push_back(QemuMachine::InCommand(kConfigDataPort, 4));
    }
    if (!machine_.Exchange(commands, &answers)) return false;
    std::vector<uint64_t> present;
    for (size_t i = 0; i < pages.size(); ++i) {
        // Two commands per page give two answers, and the value is in the second: page i has it at
        // 2 * i + 1.
        auto id = QemuMachine::AnswerValue(answers[2 * i + 1]);
        if (!id) return false;
        // All ones is what a read returns when no function is there. Leaving those pages out saves
        // 128 commands for each in the second batch.
        if (*id != 0xFFFFFFFFu) present.push_back(pages[i]);
    }
    // The registers of the functions that do, in a second.
    commands.clear();
    for (uint64_t page : present)
        for (uint32_t reg = 0; reg < kHeaderBytes; reg += 4) {
            commands.push_back(QemuMachine::OutCommand(kConfigAddressPort, PageConfigAddress(page) | reg, 4));
            commands.push_back(QemuMachine::InCommand(kConfigDataPort, 4));
        }
    // Exchange clears the old answers itself. With no function present the command list is empty
    // and it returns true.
    if (!machine_.Exchange(commands, &answers)) return false;

    // This fill is the result for absent functions and for offsets from 0x100 up; the loop below
    // overwrites just the registers that were read.
    std::memset(out, 0xFF, length);
    size_t answer = 1;
    for (uint64_t page : present)
        for (uint32_t reg = 0; reg < kHeaderBytes; reg += 4, answer += 2) {
            auto v = QemuMachine::AnswerValue(answers[answer]);
            if (!v) return false;
            for (uint32_t b = 0; b < 4; ++b) {
                const uint64_t at = page + reg + b;
                // The registers are read in full words, so bytes before or after the requested
                // range are dropped here.
                if (at >= phys && at < end) out[at - phys] = static_cast<uint8_t>(*v >> (8 * b));
            }
        }
    return true;
}

// Refills the buffer in place and never resizes it, because the caller still holds the pointer Map
// returned. Bytes stored but not yet written back would be lost, so WriteBack has to come first.
bool QemuHwio::ReadIn(Mapping &m) {
    const uint32_t length = static_cast<uint32_t>(m.bytes.size());
    const bool ok = InWindow(m.phys) ? ReadConfigPages(m.phys, length, m.bytes.data())
                                     : machine_.ReadMemory(m.phys, length, m.bytes.data());
    if (ok) m.synced = m.bytes;
    return ok;
}

// Sends just the bytes that differ from synced. Writing the whole buffer would put old values back
// over what a device has changed, and would trigger registers that act on being written.
bool QemuHwio::WriteBack(Mapping &m) {
    std::vector<std::string> commands, answers;
    const size_t n = m.bytes.size();
    if (InWindow(m.phys)) {
        // Register word by register word: the bytes that changed, in the widest access
        // that carries exactly them.
        const uint64_t first = m.phys & ~uint64_t(3);
        for (uint64_t word = first; word < m.phys + n; word += 4) {
            unsigned changed = 0;
            uint32_t value = 0;
            for (unsigned b = 0; b < 4; ++b) {
                const uint64_t at = word + b;
                // A mapping may start or end inside a word. The bytes outside it stay 0 in value
                // and are never marked as changed, so they are not written.
                if (at < m.phys || at >= m.phys + n) continue;
                const size_t i = static_cast<size_t>(at - m.phys);
                value |= uint32_t(m.bytes[i]) << (8 * b);
                if (m.bytes[i] != m.synced[i]) changed |= 1u << b;
            }
            const uint32_t reg = static_cast<uint32_t>(word & (kPage - 1));
            if (changed == 0 || reg >= kHeaderBytes) continue;  // the extended part is out of reach
            const uint32_t address = PageConfigAddress(word & ~uint64_t(kPage - 1)) | reg;
            // Cuts the access out of the word: value 0x11223344 with offset 2 and size 2 sends
            // 0x1122 to port 0xCFE. Size 4 is handled apart because shifting a 32-bit 1 by 32 is
            // undefined.
            auto add = [&](unsigned offset, uint8_t size) {
                commands.push_back(QemuMachine::OutCommand(kConfigAddressPort, address, 4));
                const uint32_t part = size == 4 ? value : (value >> (8 * offset)) & ((1u << (8 * size)) - 1);
                commands.push_back(
                    QemuMachine::OutCommand(static_cast<uint16_t>(kConfigDataPort + offset), part, size));
            };
            if (changed == 0xF) {
                add(0, 4);
            } else if (changed == 0x3 || changed == 0xC) {
                // Only the aligned halves go out as 16-bit writes. A mask of 0x6 spans both halves
                // and becomes two byte writes.
                add(changed == 0x3 ? 0 : 2, 2);
            } else {
                for (unsigned b = 0; b < 4; ++b)
                    if (changed & (1u << b)) add(b, 1);
            }
        }
    } else {
        // Runs of changed bytes, one write each.
        static const char digits[] = "0123456789abcdef";
        // If bytes 4, 5 and 9 changed, two commands result: two bytes at phys + 4 and one at phys
        // + 9.
        for (size_t i = 0; i < n;) {
            if (m.bytes[i] == m.synced[i]) {
                ++i;
                continue;
            }
            size_t j = i;
            std::string hex = "0x";
            while (j < n && m.bytes[j] != m.synced[j]) {
                hex += digits[m.bytes[j] >> 4];
                hex += digits[m.bytes[j] & 15];
                ++j;
            }
            char head[64];
            std::snprintf(head, sizeof head, "write 0x%llx 0x%zx ", static_cast<unsigned long long>(m.phys + i), j - i);
            commands.push_back(head + hex);
            i = j;
        }
    }
    if (commands.empty()) return true;
    if (!machine_.Exchange(commands, &answers)) return false;
    // Updated only after the machine took the writes, so after a failure the same bytes still
    // count as changed.
    m.synced = m.bytes;
    return true;
}

bool QemuHwio::WriteAll() {
    bool ok = true;
    // WriteBack stands before ok in the condition, so the remaining mappings are still written
    // after one has failed.
    for (auto &[handle, m] : mappings_) ok = WriteBack(m) && ok;
    return ok;
}

bool QemuHwio::ReadAll() {
    bool ok = true;
    for (auto &[handle, m] : mappings_) ok = ReadIn(m) && ok;
    return ok;
}

bool QemuHwio::PortRead(uint16_t port, uint8_t size, uint32_t &value) {
    if (size != 1 && size != 2 && size != 4) return false;
    if (!WriteAll()) return false;
    auto v = machine_.In(port, size);
    // ReadAll runs before v is tested: the buffers are refreshed even when the port read itself
    // failed.
    if (!ReadAll() || !v) return false;
    value = *v;
    return true;
}

bool QemuHwio::PortWrite(uint16_t port, uint32_t value, uint8_t size) {
    if (size != 1 && size != 2 && size != 4) return false;
    if (!WriteAll()) return false;
    const bool ok = machine_.Out(port, value, size);
    // ReadAll comes first here too, so a failed write does not leave the buffers stale.
    return ReadAll() && ok;
}

uint8_t *QemuHwio::Map(uint64_t phys, uint32_t length, HANDLE *handle) {
    if (handle) *handle = nullptr;
    // The range may end exactly at 4 GiB. Testing the first and last byte is enough to keep it on
    // one side of the window's edges, since 16 MiB cannot span the 256 MiB window. The zero check
    // must come before length - 1 is used.
    if (length == 0 || length > kMaxMapping || phys + length > (1ull << 32) ||
        InWindow(phys) != InWindow(phys + length - 1))
        return nullptr;
    // Handles count up from 1, so none is null and none is used twice. Adding or erasing map
    // entries does not move the others, which keeps their buffer pointers valid.
    const uintptr_t h = ++lastHandle_;
    Mapping &m = mappings_[h];
    m.phys = phys;
    m.bytes.assign(length, 0);
    if (!ReadIn(m)) {
        mappings_.erase(h);
        return nullptr;
    }
    if (handle) *handle = reinterpret_cast<HANDLE>(h);
    return m.bytes.data();
}

// The pointer must be the one Map returned, not one inside the range. After that check the mapping
// is gone whatever happens: a failed write-back returns false, but the handle cannot be used
// again.
bool QemuHwio::Unmap(HANDLE handle, const uint8_t *linear) {
    auto it = mappings_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == mappings_.end() || it->second.bytes.data() != linear) return false;
    const bool ok = WriteBack(it->second);
    mappings_.erase(it);
    return ok;
}

}  // namespace qtest
