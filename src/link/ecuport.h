#pragma once
// The port front end: the one object through which the program reaches the Kamet adapter. It
// picks the link from the port name, writes command frames, offers the two waits every exchange
// is built on, searches for the adapter and starts the identification when it answers.

#include "link/link.h"
#include "protocol/commands.h"
#include "protocol/port_iface.h"
#include "protocol/seams.h"

#include <QObject>
#include <QTimer>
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

class TECUPort final : public QObject,
                       public IAdapterPort,
                       public IReplyTimer,
                       private ILinkReceiver {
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
    void StopTimers();

    QString PortName() const override { return m_portName; }
    QString PortSetting() const override { return m_portSetting; }
    uint8_t LinkKind() const { return m_linkKind; }

    void ArmReplyTimer() override;
    // The timer handlers; public so a test can tick without waiting 3 s per search.
    void SearchTick();
    void ReplyTick();
    // Search ticks since the port opened: the attempt the wait window counts.
    int SearchCount() const { return m_searchCount; }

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
    QTimer& SearchTimer() { return m_searchTimer; }
    QTimer& ReplyTimer() { return m_replyTimer; }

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
    QTimer m_searchTimer;
    QTimer m_replyTimer;
    QString m_portName;
    QString m_portSetting;
    uint8_t m_linkKind = lkSerial;
    int m_searchCount = 0;
};
