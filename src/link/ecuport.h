#pragma once
// The port front end: the one object through which the program reaches the Kamet adapter. It
// picks the link from the port name, writes command frames, puts what the link receives into the
// receive ring and offers the two waits every exchange is built on. The search for the adapter
// starts when a port opens and stops when it closes (the session's reply-timer seam).

#include "link/link.h"
#include "protocol/commands.h"
#include "protocol/port_iface.h"

#include <QObject>
#include <functional>
#include <memory>

class KametSession;
class TECULink;
class TECUComPort;
class TDemoLink;
class TECUUSBPort;
struct SimConfig;
struct Kamet202Calls;

enum : uint8_t { lkSerial = 0, lkUsb = 1, lkDemo = 2 };

class TECUPort final : public QObject, public IAdapterPort, private ILinkReceiver {
    Q_OBJECT
  public:
    explicit TECUPort(KametSession& session);
    ~TECUPort() override;

    // Switches to a port and opens it.
    void Open(const QString& portName);
    void SetActive(bool active);
    bool IsOpen() const override;
    void SelectPort(const QString& portName);

    int Send(uint8_t command, int length, const uint8_t* payload) override;
    int WaitBytes(int n, int timeoutMs) override;
    bool WaitQuiet(int quietMs) override;
    void StopStream() override;
    void ResetAdapter() override;
    bool SerialLine() const override;
    void PrepareLines() override;

    QString PortName() const override { return m_portName; }
    QString PortSetting() const override { return m_portSetting; }
    uint8_t LinkKind() const { return m_linkKind; }

    // A failed open: caption and text of the warning the GUI shows as a message box (kamet-cli
    // prints it). Without a handler the text goes to the status log as an error line.
    std::function<void(const QString& caption, const QString& text)> onOpenFailure;

    // The library the USB link calls, taken when the link is made (tests put a fake one there).
    void SetUsbCalls(const Kamet202Calls& calls);
    // The demo link's model for its next open (tests, kamet-cli's --profile).
    void SetDemoConfig(const SimConfig& config);
    TDemoLink* DemoLink() const { return m_demo.get(); }
    TECUComPort* SerialLink() const { return m_serial.get(); }
    TECUUSBPort* UsbLink() const { return m_usb.get(); }

    // Most a stop waits for its acknowledgement while bytes keep coming.
    static constexpr int StopStreamLimitMs = 2000;

  private:
    class Writer;
    void portOpened();
    void portClosed();
    void linkLost();
    void wire(TECULink& link);
    TECULink* selectedLink() const;
    void reportOpenFailure(TECULink* link);
    // The search and the reply timer end with the port.
    void stopSearch();

    // What the links report: bytes go into the session's receive ring.
    void linkOpened() override { portOpened(); }
    void linkClosed() override { portClosed(); }
    void bytesReceived(const uint8_t* data, int n) override;
    void lost() override { linkLost(); }
    bool closing() const override;
    bool writing() const override;
    bool handlingBytes() const override;
    void lineDriven() override;
    uint32_t now() const override;
    // Serves events until one arrives or ms pass; never spins.
    void serveEventsFor(int ms);
    // Bytes the link still holds go into the ring (see TECULink::Drain).
    void drainLink();

    KametSession& m_s;
    std::unique_ptr<Writer> m_writer;
    std::unique_ptr<CommandSender> m_sender;
    std::unique_ptr<TECUComPort> m_serial;
    std::unique_ptr<TDemoLink> m_demo;
    std::unique_ptr<TECUUSBPort> m_usb;
    std::unique_ptr<SimConfig> m_demoConfig;
    std::unique_ptr<Kamet202Calls> m_usbCalls;
    QString m_portName;
    QString m_portSetting;
    uint8_t m_linkKind = lkSerial;
};
