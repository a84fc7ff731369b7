#include "tools/boardctl/win_debug.h"

#include "platform/types.h"

// The few kernel32 declarations used here.
extern "C" {
struct BK_EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    BK_EXCEPTION_RECORD *ExceptionRecord;
    void *ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[15];
};
struct BK_EXCEPTION_POINTERS {
    BK_EXCEPTION_RECORD *ExceptionRecord;
    void *ContextRecord;
};
typedef int32_t(PLATFORM_STDCALL *BK_VECTORED_HANDLER)(BK_EXCEPTION_POINTERS *);
PLATFORM_DLLIMPORT void *PLATFORM_STDCALL AddVectoredExceptionHandler(ULONG first, BK_VECTORED_HANDLER handler);
}

namespace boardctl {

namespace {

constexpr DWORD kDebugPrintException = 0x40010006;  // raised by OutputDebugStringA
constexpr int32_t kContinueExecution = -1;
constexpr int32_t kContinueSearch = 0;

std::vector<std::string> gTexts;

int32_t PLATFORM_STDCALL OnException(BK_EXCEPTION_POINTERS *info) {
    BK_EXCEPTION_RECORD *r = info->ExceptionRecord;
    if (r->ExceptionCode != kDebugPrintException || r->NumberParameters < 2) {
        return kContinueSearch;
    }
    const char *text = reinterpret_cast<const char *>(r->ExceptionInformation[1]);
    gTexts.emplace_back(text != nullptr ? text : "");
    return kContinueExecution;
}

}  // namespace

void StartDebugCapture() {
    static bool started = false;
    if (!started) {
        AddVectoredExceptionHandler(1, &OnException);
        started = true;
    }
}

std::vector<std::string> TakeDebugTexts() {
    std::vector<std::string> t;
    t.swap(gTexts);
    return t;
}

}  // namespace boardctl
