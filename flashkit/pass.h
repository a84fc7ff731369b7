// The context of one pass of the update library (validation, update or read-back): the
// options word it runs under, the progress callback, the call's flash context and the
// transport its flash commands go through. It lives on the exported call's stack and is
// handed down to the checks and the region plan; nothing below reads a global in its place.
//
// The flash commands (begin, clear-NV, erase, write, end) go through a FlashTransport:
// the update pass sends them to the firmware by software SMI (SmiTransport); the
// validation pass walks the same plan as a dry run that only counts them
// (CountingTransport), so that no command needs to ask which pass it is in.
#pragma once

#include "flashkit/internal.h"

namespace flashkit {

class FlashTransport {
public:
    virtual void Begin() = 0;
    virtual void End() = 0;
    virtual void ClearNv() = 0;
    // True when the block was erased / written (a command nobody answered has failed).
    virtual bool Erase(DWORD offset, DWORD length) = 0;
    virtual bool Write(DWORD offset, DWORD length, const BYTE *data, bool recordRegion) = 0;

protected:
    ~FlashTransport() = default;
};

// The firmware's flash commands through the call's request and data buffers, with the
// progress record and port codes that go with each.
class SmiTransport final : public FlashTransport {
public:
    SmiTransport(FlashContext &context, ULONG_PTR callback) : context_(context), callback_(callback) {}
    void Begin() override;
    void End() override;
    void ClearNv() override;
    bool Erase(DWORD offset, DWORD length) override;
    bool Write(DWORD offset, DWORD length, const BYTE *data, bool recordRegion) override;

private:
    // Fills FLASH_REQUEST (its status as a failure, so that no answer is no success) and
    // sends the command; true when the firmware answered success.
    bool Send(BYTE command, DWORD flags, DWORD offset, DWORD length);
    // Send for an erase or a write, with its progress report, trace and failure codes.
    bool SendBlock(BYTE command, DWORD flags, DWORD offset, DWORD length, BYTE failCode);

    FlashContext &context_;
    ULONG_PTR callback_;
};

// How many flash commands of each kind a pass sent (or, in the dry run, would send).
struct FlashCommandCounts {
    DWORD begins = 0;
    DWORD ends = 0;
    DWORD clearNv = 0;
    DWORD erases = 0;
    DWORD writes = 0;
};

// The dry run: every command succeeds and changes nothing; only the counts move.
class CountingTransport final : public FlashTransport {
public:
    void Begin() override { ++counts_.begins; }
    void End() override { ++counts_.ends; }
    void ClearNv() override { ++counts_.clearNv; }
    bool Erase(DWORD, DWORD) override {
        ++counts_.erases;
        return true;
    }
    bool Write(DWORD, DWORD, const BYTE *, bool) override {
        ++counts_.writes;
        return true;
    }
    const FlashCommandCounts &Counts() const { return counts_; }

private:
    FlashCommandCounts counts_;
};

struct PassContext {
    PassContext(DWORD passOptions, ULONG_PTR progressCallback, FlashContext &flashContext)
        : options(passOptions),
          callback(progressCallback),
          validation((passOptions & FLUP_OPT_VALIDATE_ONLY) != 0),
          context(flashContext),
          smi(flashContext, progressCallback),
          transport(validation ? static_cast<FlashTransport &>(dryRun) : smi) {}
    PassContext(const PassContext &) = delete;
    PassContext &operator=(const PassContext &) = delete;

    bool Has(DWORD option) const { return (options & option) != 0; }
    const BYTE *FlashWindow() const { return context.flash.data; }  // flash offset x is byte x
    const BYTE *TopWindow() const { return context.top.data; }      // flash offsets 0x1700000 ...

    const DWORD options;
    const ULONG_PTR callback;
    const bool validation;  // FLUP_OPT_VALIDATE_ONLY: a dry run that erases and writes nothing
    FlashContext &context;
    SmiTransport smi;
    CountingTransport dryRun;
    FlashTransport &transport;  // dryRun in the validation pass, else smi
};

}  // namespace flashkit
