#pragma once
// Record codes of the exchange report besides the adapter command codes (1..4), which stand for
// a frame sent with that command. A record is: code, (total length XOR code), payload.

#include <cstdint>

enum : uint8_t {
    recRxChunk = 100,     // bytes taken from the link, before the receive mask is removed
    recRxChunkLong = 101, // the same for a chunk of more than 256 bytes (only its head is kept)
    recMasks = 150,       // RxMask, TxMask as now in force
    recConnectBegin = 200,
    recCodeUnknown = 201, // the adapter's command table was not recognised
    recEcuSilent = 202,   // the ECU did not answer the wake-up as expected
};

// A record is at most 255 bytes: two header bytes and up to 253 bytes of payload.
constexpr int RecordMaxLength = 255;
constexpr int RecordMaxPayload = RecordMaxLength - 2;
// Chunks longer than this are recorded under recRxChunkLong.
constexpr int RecordLongChunk = 256;
