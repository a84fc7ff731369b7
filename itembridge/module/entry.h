// Module entry logic of the plug-in, kept apart from the Windows DllMain so that native
// tests can run it. It sits above every group: it knows the order of their chains.
#pragma once

#include "itembridge/framework/group_manifest.h"
#include "itembridge/framework/link.h"
#include "platform/types.h"

constexpr DWORD kReasonProcessAttach = 1;

// On process attach: build the whole catalogue (twelve group initialisers, in order).
// Every other reason does nothing. Always returns TRUE.
BOOL ItemBridgeEntry(HINSTANCE module, DWORD reason, void *reserved);

// The twelve item chains in the order in which the entry runs them (the catalogue's
// constant data, also read by the catalogue check and the tools).
constexpr uint32_t kItemChainCount = manifest::kChainCount;
static_assert(kItemChainCount == 12, "the entry runs twelve group initialisers");
extern const ItemChain *const kItemChains[kItemChainCount];

// The groups' shared context (the graphics presence, the graphics ratio lock, the turbo
// ratio staging) that the entry hands to the constructors.
GroupContext &ItemBridgeGroupContext();

// The three inert exports (exported as main, mainA, mainW).
extern "C" void PLATFORM_STDCALL ib_main(DWORD a, DWORD b, DWORD c, DWORD d);
extern "C" void PLATFORM_STDCALL ib_mainA(DWORD a, DWORD b, DWORD c, DWORD d);
extern "C" void PLATFORM_STDCALL ib_mainW(DWORD a, DWORD b, DWORD c, DWORD d);

// Native test builds only: forget the built catalogue and every cache of the plug-in,
// as if the module had been unloaded.
void ItemBridgeResetForTests();
