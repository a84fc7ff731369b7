// The libraries' HWIO calls reach these wrappers (the test program links with --wrap for
// every HWIO function): to the QEMU machine while one is in use, else to the simulated
// board (__real_...), and recorded alike for both while recording is on.
#include <cstdarg>
#include <cstdio>
#include <map>

#include "platform/hwio.h"
#include "sim/hwio_real.h"
#include "tests/qtest/qemu_hwio.h"

namespace qtest {

namespace {

// Not owned here: the QemuHwio must outlive its time in this pointer, so UseMachine(nullptr) has
// to come before it is destroyed.
QemuHwio *gMachine = nullptr;
bool gRecording = false;
std::vector<Step> gSteps;
// Kept up to date with recording off as well, so that the unmap of a mapping made before
// StartRecording still finds its range.
std::map<HANDLE, std::string> gMapped;  // what each open mapping covers, for its unmap step

// The text is cut at 63 characters by vsnprintf. The attribute lets the compiler check the
// arguments against the format string.
__attribute__((format(printf, 1, 2))) std::string Where(const char *format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string gLabel;  // added to the next step's place

// With recording off this returns before touching gLabel. Otherwise the label goes to the step
// stored here and is cleared, so it never names two steps.
void Record(const std::string &where, uint64_t value, bool ok, bool note = false) {
    if (!gRecording) return;
    gSteps.push_back(Step{gLabel.empty() ? where : where + " (" + gLabel + ")", value, ok, note});
    gLabel.clear();
}

}  // namespace

void UseMachine(QemuHwio *machine) { gMachine = machine; }
QemuHwio *CurrentMachine() { return gMachine; }

// A failed step shows no value, so two failures at the same place read alike whatever value was
// stored with them.
std::string Step::Text() const {
    char v[32];
    std::snprintf(v, sizeof v, "0x%llx", static_cast<unsigned long long>(value));
    return where + " = " + (ok ? v : "failed");
}

void StartRecording() {
    gSteps.clear();
    gRecording = true;
}

// The steps are moved out, not copied; StartRecording clears the vector before it fills again.
std::vector<Step> StopRecording() {
    gRecording = false;
    return std::move(gSteps);
}

void Note(const std::string &what, uint64_t value, bool ok) { Record(what, value, ok, true); }

void Label(const std::string &label) { gLabel = label; }

}  // namespace qtest

using qtest::gMachine;
using qtest::Record;
using qtest::Where;

extern "C" {

BOOL PLATFORM_STDCALL __wrap_GetPortVal(WORD port, DWORD *value, BYTE size) {
    BOOL ok;
    if (gMachine) {
        uint32_t v = 0;
        // A null pointer is refused before the port is touched, because reading a device register
        // can have side effects. The result goes through a local, so the caller's variable is left
        // alone on failure.
        ok = value != nullptr && gMachine->PortRead(port, size, v);
        if (ok) *value = v;
    } else {
        ok = __real_GetPortVal(port, value, size);
    }
    // On failure *value may be unset or the pointer null, so 0 is recorded without reading it.
    Record(Where("in 0x%x/%u", unsigned(port), unsigned(size)), ok ? *value : 0, ok);
    return ok;
}

BOOL PLATFORM_STDCALL __wrap_SetPortVal(WORD port, DWORD value, BYTE size) {
    const BOOL ok = gMachine ? gMachine->PortWrite(port, value, size) : __real_SetPortVal(port, value, size);
    Record(Where("out 0x%x/%u", unsigned(port), unsigned(size)), value, ok);
    return ok;
}

BOOL PLATFORM_STDCALL __wrap_SetPortValReg(WORD port, DWORD value, BYTE size, SMI_REGS_ARG regs) {
    // No SMI handler runs on the machine: the port write alone.
    const BOOL ok = gMachine ? gMachine->PortWrite(port, value, size) : __real_SetPortValReg(port, value, size, regs);
    Record(Where("smi-out 0x%x/%u", unsigned(port), unsigned(size)), value, ok);
    return ok;
}

// The step holds the index and the outcome but not the register's content, so comparing two
// recordings does not compare what was read.
BOOL PLATFORM_STDCALL __wrap_HWIO_ReadMSR(DWORD index, BYTE *value8) {
    const BOOL ok = gMachine ? FALSE : __real_HWIO_ReadMSR(index, value8);
    Record(Where("rdmsr 0x%x", unsigned(index)), 0, ok);
    return ok;
}

BOOL PLATFORM_STDCALL __wrap_HWIO_WriteMSR(DWORD index, BYTE *value8) {
    const BOOL ok = gMachine ? FALSE : __real_HWIO_WriteMSR(index, value8);
    Record(Where("wrmsr 0x%x", unsigned(index)), 0, ok);
    return ok;
}

BYTE *PLATFORM_STDCALL __wrap_MapPhysToLin(PHYS_ADDR phys, DWORD length, HANDLE *handle) {
    BYTE *p = gMachine ? gMachine->Map(phys, length, handle) : __real_MapPhysToLin(phys, length, handle);
    const std::string where = Where("0x%llx/0x%x", static_cast<unsigned long long>(phys), unsigned(length));
    // An unmap call brings a handle and a pointer but no length, so the range is kept here under
    // the handle.
    if (p && handle) qtest::gMapped[*handle] = where;
    Record("map " + where, p != nullptr, p != nullptr);
    return p;
}

BOOL PLATFORM_STDCALL __wrap_UnmapPhysicalMemory(HANDLE handle, BYTE *linear) {
    const BOOL ok = gMachine ? gMachine->Unmap(handle, linear) : __real_UnmapPhysicalMemory(handle, linear);
    // The entry is erased after Record because the step's text comes from it, and only when the
    // unmap succeeded: a failed one can be tried again and still be named. A handle not in the map
    // is recorded as "?".
    auto it = qtest::gMapped.find(handle);
    Record("unmap " + (it != qtest::gMapped.end() ? it->second : std::string("?")), ok, ok);
    if (ok && it != qtest::gMapped.end()) qtest::gMapped.erase(it);
    return ok;
}

PHYS_ADDR PLATFORM_STDCALL __wrap_AllocatePhysMemory(DWORD size, HANDLE *handle) {
    if (gMachine) {
        // The handle is cleared along with the 0 result, so a caller that looks at either one sees
        // the failure.
        if (handle) *handle = nullptr;
        Record(Where("allocate 0x%x", unsigned(size)), 0, false);
        return 0;
    }
    const PHYS_ADDR phys = __real_AllocatePhysMemory(size, handle);
    Record(Where("allocate 0x%x", unsigned(size)), phys, phys != 0);
    return phys;
}

BOOL PLATFORM_STDCALL __wrap_FreePhysMemory(HANDLE handle) {
    const BOOL ok = gMachine ? FALSE : __real_FreePhysMemory(handle);
    Record("free", ok, ok);
    return ok;
}

}  // extern "C"
