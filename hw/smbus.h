// The chipset's SMBus host controller, driven through its I/O registers: one transaction
// at a time under the controller's in-use semaphore, byte, word and block transfers at a
// 7-bit device address.
#pragma once

#include <stdint.h>

#include "hw/status.h"

// Host controller registers (I/O port = base + offset).
constexpr uint16_t kSmbHostStatus = 0;
constexpr uint16_t kSmbHostControl = 2;
constexpr uint16_t kSmbHostCommand = 3;
constexpr uint16_t kSmbSlaveAddress = 4;
constexpr uint16_t kSmbHostData0 = 5;
constexpr uint16_t kSmbHostData1 = 6;
constexpr uint16_t kSmbBlockData = 7;
constexpr uint16_t kSmbAuxControl = 13;

// Host status bits; all are cleared by writing 1.
constexpr uint8_t kSmbStsIntr = 1u << 1;    // transaction done
constexpr uint8_t kSmbStsDevErr = 1u << 2;  // no device answered
constexpr uint8_t kSmbStsBusErr = 1u << 3;
constexpr uint8_t kSmbStsFailed = 1u << 4;
constexpr uint8_t kSmbStsInUse = 1u << 6;   // set by reading the status register
constexpr uint8_t kSmbStsByteDone = 1u << 7;
constexpr uint8_t kSmbStsErrors = kSmbStsDevErr | kSmbStsBusErr | kSmbStsFailed;  // 0x1C

// Host control: protocol (bits 4:2, given as the whole byte), last byte, start, PEC.
constexpr uint8_t kSmbProtByte = 0x04;
constexpr uint8_t kSmbProtByteData = 0x08;
constexpr uint8_t kSmbProtWordData = 0x0C;
constexpr uint8_t kSmbProtBlock = 0x14;
constexpr uint8_t kSmbCntLastByte = 1u << 5;
constexpr uint8_t kSmbCntStart = 1u << 6;
constexpr uint8_t kSmbCntPec = 1u << 7;
constexpr uint8_t kSmbAuxAac = 1u << 0;  // append the error-checking byte

// Port read between status polls as a bus delay, and the platform port written before a
// block transaction starts.
constexpr uint16_t kSmbDelayPort = 0xED;
constexpr uint16_t kSmbBlockPlatformPort = 0x406;

// Transaction kinds.
constexpr uint32_t kSmbSendByte = 3;
constexpr uint32_t kSmbReadByteData = 4;
constexpr uint32_t kSmbWriteByteData = 5;
constexpr uint32_t kSmbReadWordData = 6;
constexpr uint32_t kSmbWriteWordData = 7;
constexpr uint32_t kSmbBlockRead = 8;
constexpr uint32_t kSmbBlockWrite = 9;

constexpr uint32_t kSmbBlockMax = 32;    // bytes one block transaction carries
constexpr uint32_t kSmbBlockChunk = 31;  // bytes the block operations ask for at a time

// I/O base of the controller from 0:31.4 register 0x20 (bits 3:0 cleared); 0 when the
// configuration space cannot be mapped or the function is absent (reads all ones).
uint16_t SmbusHostBase();

// Every operation below returns kHwSuccess, or kHwDeviceError for a transaction that
// failed on the bus, whatever the failure was: that word is what the callers of this
// layer know. Where the failure matters, the caller passes `cause` (may be null), which
// receives what the transaction met:
//   kHwBusy         another user kept the in-use semaphore through the whole acquire
//                   wait; the controller was left to it, nothing was sent
//   kHwTimeout      the transaction started and no completion (or, in a block transfer,
//                   no byte done) showed within the poll bound
//   kHwDeviceError  the controller reported a device error (no acknowledgement), a bus
//                   error or a failed transaction, a block read carried no bytes, a
//                   status or data register could not be read, or there is no controller
// and otherwise the result itself (kHwSuccess, and the refusals kHwUnsupported and
// kHwInvalidParameter, which touch no port).

// One transaction of the given kind at a 7-bit address. count is in/out: bytes to move
// (clamped to 32; 0 is refused with kHwInvalidParameter before the controller is
// touched; a kind outside kSmbSendByte ... kSmbBlockWrite gives kHwUnsupported);
// block kinds hand back the bytes the transaction carried. data holds at least that
// many bytes; for a block read that is kSmbBlockMax (32), since the device decides how
// many bytes it sends.
uint32_t SmbusExecute(uint16_t base, uint8_t address, uint8_t command, uint32_t kind, uint8_t pec, uint32_t *count,
                      uint8_t *data, uint32_t *cause = nullptr);

// One complete transaction: acquire the in-use semaphore, run the protocol, wait idle,
// release. count is in/out as for SmbusExecute (a block read hands back the device's
// count, clamped to 32; a count of 0 from the device fails the transaction).
uint32_t SmbusTransaction(uint16_t base, uint8_t addressByte, uint8_t command, uint8_t protocol, uint8_t pec,
                          uint32_t *count, uint8_t *data, uint32_t *cause = nullptr);

// A byte or word read at a 7-bit address: the result, and *value (the word's low byte
// from host data 0) only when it is kHwSuccess, so that a failure is never a value.
uint32_t SmbusReadByteData(uint8_t address, uint8_t command, uint8_t *value, uint32_t *cause = nullptr);
uint32_t SmbusReadWordData(uint8_t address, uint8_t command, uint16_t *value, uint32_t *cause = nullptr);
uint32_t SmbusWriteByte(uint8_t address, uint8_t command, uint8_t value, uint32_t *cause = nullptr);
uint32_t SmbusWriteWord(uint8_t address, uint8_t command, uint16_t value, uint32_t *cause = nullptr);

// The reads in the one-word form of the controller's interface: bits 7:0 (15:0) the
// value read, 0 on failure, and the bits above those of the result. Our callers use the
// forms above, which keep the two apart.
uint32_t SmbusReadByte(uint8_t address, uint8_t command);
uint32_t SmbusReadWord(uint8_t address, uint8_t command);

// length bytes in block transactions of at most 31 bytes, at commands command,
// command + done, ...; each step moves what its transaction carried (never past
// length). Stops at the first failed transaction and returns its result (and cause).
uint32_t SmbusReadBlock(uint8_t address, uint8_t command, uint32_t length, uint8_t *buffer, uint32_t *cause = nullptr);
uint32_t SmbusWriteBlock(uint8_t address, uint8_t command, uint32_t length, const uint8_t *buffer,
                         uint32_t *cause = nullptr);

// Native test builds: forget the discovered base.
void SmbusResetForTests();
