#pragma once
// What the exchanges of the protocol engine need from the port front end. The protocol folder
// knows nothing of serial ports or the demo adapter; TECUPort implements this in the link folder
// and tests may fake it.

#include <QString>
#include <cstdint>

class IAdapterPort {
  public:
    virtual ~IAdapterPort() = default;

    virtual bool IsOpen() const = 0;
    // Writes one adapter command frame; returns the count of the last write, 0 when nothing
    // was written (port closed, write failure before the first byte).
    virtual int Send(uint8_t command, int length, const uint8_t* payload) = 0;
    // Waits until the ring holds at least n unread bytes or timeoutMs has passed; returns the
    // unread count, or -1 once the shutdown flag is set.
    virtual int WaitBytes(int n, int timeoutMs) = 0;
    // Waits (about 1 s at most) until nothing has arrived for longer than quietMs.
    virtual bool WaitQuiet(int quietMs) = 0;
    virtual void StopStream() = 0;
    virtual void ResetAdapter() = 0;
    // An adapter on a serial line: reset by a break, its modem lines set before each search.
    virtual bool SerialLine() const { return false; }
    virtual void PrepareLines() {}
    // The selected port name in capital letters ("COM1", "USB", "DEMO"; a device path keeps
    // its case).
    virtual QString PortName() const = 0;
    // The port as the user wrote it in the settings, for the status log.
    virtual QString PortSetting() const = 0;
};
