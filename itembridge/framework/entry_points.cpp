#include "itembridge/framework/entry_points.h"

#include <utility>

#include "itembridge/framework/item_table.h"
#include "itembridge/framework/trace.h"

namespace {

// An item that returned without writing a code gets no answer: the code stays
// STS_NO_ANSWER and the item is named in the trace.
void TraceNoAnswer(C_ITEM *item) {
    ITEM_DESCRIPTOR d;
    item->GetItemInfo(&d);
    IB_TRACE("item %08X gave no answer\n", d.id);
}

template <uint32_t N>
void PLATFORM_STDCALL DescribeEntry(void *record) {
    C_ITEM *item = ItemTable::At(N);
    if (item != nullptr && record != nullptr) {
        item->GetItemInfo(static_cast<ITEM_DESCRIPTOR *>(record));
    }
}

template <uint32_t N>
void PLATFORM_STDCALL GetEntry(void *record) {
    C_ITEM *item = ItemTable::At(N);
    if (item != nullptr && record != nullptr) {
        GetWrapper(item, static_cast<ITEM_STATUS *>(record));
    }
}

template <uint32_t N>
void PLATFORM_STDCALL SetEntry(void *record) {
    C_ITEM *item = ItemTable::At(N);
    if (item != nullptr && record != nullptr) {
        SetWrapper(item, static_cast<ITEM_STATUS *>(record));
    }
}

template <uint32_t... N>
constexpr auto MakeEntryPoints(std::integer_sequence<uint32_t, N...>) {
    struct Table {
        ItemEntryPoints e[sizeof...(N)];
    };
    // The pack expands in ascending order, so e[N] holds the functions of slot N. EntryPointsFor
    // indexes on that basis, without a range check.
    return Table{{ItemEntryPoints{&DescribeEntry<N>, &GetEntry<N>, &SetEntry<N>}...}};
}

constexpr auto kTable = MakeEntryPoints(std::make_integer_sequence<uint32_t, catalogue::kSize>{});

}  // namespace

const ItemEntryPoints &EntryPointsFor(uint32_t tableIndex) { return kTable.e[tableIndex]; }

void GetWrapper(C_ITEM *item, ITEM_STATUS *pStatus) {
    // Overwrites whatever code the record came with; otherwise a stale code could pass for the
    // item's answer.
    pStatus->code = STS_NO_ANSWER;
    item->GetItem(pStatus);
    if (pStatus->code == STS_NO_ANSWER) {
        TraceNoAnswer(item);
    }
}

void SetWrapper(C_ITEM *item, ITEM_STATUS *pStatus) {
    pStatus->code = STS_NO_ANSWER;
    item->SetItem(pStatus);
    if (pStatus->code == STS_NO_ANSWER) {
        TraceNoAnswer(item);
    }
}
