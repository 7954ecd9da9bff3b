#pragma once
// kamet202: the bridge between the monitor and the Kamet adapter's USB device. The library owns
// the device: a reader thread polls it from the moment the library is loaded and keeps what
// arrives in a ring of its own; callers write bytes through it and take bytes from the ring.
// Nothing is allocated across this boundary: bytes cross as caller-owned buffers with an in/out
// byte count.

#include <stdint.h>

#ifdef _WIN32
#define KAMET202_CALL __stdcall
#ifdef KAMET202_BUILD
#define KAMET202_API __declspec(dllexport)
#else
#define KAMET202_API __declspec(dllimport)
#endif
#else
#define KAMET202_CALL
#define KAMET202_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Sends *count bytes, one device request per byte. *count comes back as the number sent.
// Returns 0 when all were sent (or there was nothing to send, or traffic is stopped), 1 when a
// byte could not be sent. The reserved argument is ignored.
KAMET202_API uint32_t KAMET202_CALL kamet_usb_write_buff(const uint8_t* data, uint32_t reserved,
                                                         int32_t* count);
// Takes up to *count bytes out of the ring; *count comes back as the number delivered.
// Always returns 0.
KAMET202_API uint32_t KAMET202_CALL kamet_usb_read_buff(uint8_t* dest, uint32_t reserved,
                                                        int32_t* count);
// Stops all device traffic of this process for good. Returns 0.
KAMET202_API uint32_t KAMET202_CALL kamet_usb_stop(void);

#ifdef __cplusplus
}
#endif
