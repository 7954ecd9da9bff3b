#pragma once
// A port whose adapter and ECU are a script: every Send is answered at once by putting the
// scripted reply into the ring, so the exchange code can be driven through every branch without
// timing. Waits return what is there.

#include "protocol/commands.h"
#include "protocol/port_iface.h"
#include "protocol/session.h"

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <set>
#include <vector>

struct SentFrame {
    uint8_t command;
    QByteArray payload; // unmasked
};

class ScriptPort final : public IAdapterPort {
  public:
    explicit ScriptPort(KametSession& s) : m_s(s) {}

    // Answer for (command, unmasked payload); the bytes are masked with RxMask on the way in,
    // as the adapter would send them.
    std::function<QByteArray(uint8_t, const QByteArray&)> reply;
    bool open = true;
    bool quiet = true; // WaitQuiet's answer
    QString name = QStringLiteral("COM1");
    std::vector<SentFrame> sent;
    int stopStreams = 0;
    int adapterResets = 0;

    bool IsOpen() const override { return open; }
    int Send(uint8_t command, int length, const uint8_t* payload) override {
        if (!open) return 0;
        const QByteArray p(reinterpret_cast<const char*>(payload), length);
        sent.push_back({command, p});
        if (reply) {
            QByteArray r = reply(command, p);
            for (char& c : r)
                c = char(uint8_t(c) ^ m_s.proto.RxMask);
            m_s.ring.append(r);
        }
        return length + 4;
    }
    int WaitBytes(int, int) override { return m_s.proto.Shutdown ? -1 : m_s.ring.count(); }
    bool WaitQuiet(int) override { return quiet; }
    void StopStream() override { ++stopStreams; }
    void ResetAdapter() override {
        ++adapterResets;
        m_s.ring.ResetReceiveState();
    }
    QString PortName() const override { return name; }
    QString PortSetting() const override { return name; }

    // Pass-through payloads sent, in order.
    std::vector<QByteArray> passThrough() const {
        std::vector<QByteArray> out;
        for (const SentFrame& f : sent)
            if (f.command == cmdPassThrough) out.push_back(f.payload);
        return out;
    }

  private:
    KametSession& m_s;
};

// Collects what the engine tells the windows.
class Recorder final : public IEngineEvents, public IExchangeRecorder {
  public:
    QStringList lines;
    std::vector<int> records;
    std::vector<bool> readyCalls;
    std::vector<LinkLoss> losses;
    int applied = 0;
    int waitsClosed = 0;
    int opened = 0;
    int closed = 0;
    void PortOpened(const QString&) override { ++opened; }
    void PortClosed() override { ++closed; }

    std::function<void(const QString&)> onLine;
    void AddStatusLine(const QString& text, int plainPrefix = 0) override {
        lines << text;
        if (onLine) onLine(text);
        prefixes.push_back(plainPrefix);
    }
    void ClearStatus() override { lines << QString(QChar(2)); }
    void CloseWait() override { ++waitsClosed; }
    void ReadyChanged(bool ready) override { readyCalls.push_back(ready); }
    void EcuIdentified() override { ++applied; }
    void LinkLost(LinkLoss reason) override { losses.push_back(reason); }
    QStringList waits; // texts the wait window was asked to show, in order
    void ShowWait(const QString& text) override { waits << text; }
    bool Recording() const override { return true; }
    int receivedRecords = 0;
    void ReportWrite(int code, const QByteArray& bytes) override {
        // Received bytes (100, 101) are the ring's business; keep what the engine writes.
        if (code == 100 || code == 101) {
            ++receivedRecords;
            return;
        }
        records.push_back(code);
        payloads.push_back(bytes);
    }
    std::vector<QByteArray> payloads;
    bool recordStatus = true;
    void ReportLinkState(uint8_t, uint8_t) override {}

    std::vector<int> prefixes;

    void attach(KametSession& s) {
        s.seams.events = this;
        s.seams.recorder = this;
    }
    bool hasRecord(int code) const {
        return std::find(records.begin(), records.end(), code) != records.end();
    }
};

// A scripted adapter and ECU that behaves well unless told otherwise.
struct ScriptEcu {
    QByteArray identity = QByteArray("KM123456") + char(60) + char(0) + char(0);
    QByteArray table = defaultTable();
    QByteArray wake; // empty: the profile's bare byte
    bool wakeSilent = false;
    QByteArray partNumber; // empty: a good engine / A/T answer
    std::set<uint8_t> supported = {0x00, 0x01, 0x04, 0x05, 0x08, 0x09, 0x0B, 0x0C, 0x0D, 0x11,
                                   0x14, 0x15, 0x16, 0x17, 0x1A, 0x1C, 0x1E, 0x1F, 0x21, 0x13};
    int capacity = 20; // engine: accepted requests before A5 FE
    int atFrameLength = 20;
    bool probesSilent = false;
    bool capacitySilent = false;
    int capacityAccepted = 0;
    uint8_t profile = ProfileDefault;

    static QByteArray defaultTable() {
        QByteArray t(32, '\0');
        const uint8_t e[14] = {0xFF, 0xFF, 0xEF, 0x0A, 0xF0, 0x30, 0xD0,
                               0xD1, 0xC1, 0x00, 0xFE, 0x5A, 0x00, 0x00};
        for (int i = 0; i < 14; ++i)
            t[i] = char(e[i]);
        return t;
    }
    uint8_t e(int i) const { return uint8_t(table[i]); }

    QByteArray operator()(uint8_t command, const QByteArray& p) {
        if (command == cmdCommandTable) return table;
        if (command != cmdPassThrough) return {};
        const auto b = [&](int i) { return uint8_t(p[i]); };
        const bool at = profile == ProfileAT;
        if (p.size() == 3 && b(0) == e(0) && b(1) == e(0) && b(2) == (at ? e(10) : e(1))) {
            if (wakeSilent) return {};
            return wake.isEmpty() ? QByteArray(1, char(at ? 0x15 : 0x10)) : wake;
        }
        if (p.size() == 2 && b(0) == e(6) && b(1) == e(4)) {
            if (!partNumber.isEmpty()) return partNumber;
            if (at) return QByteArray("\x2F\xFF\x04\x3A", 4) + "ABC" + QByteArray(23, '\0');
            return QByteArray("\x2F\xFF\x16", 3) + QByteArray(17, 'x') + "12345";
        }
        if (p.size() == 3 && b(0) == e(2) && b(2) == 0x30) {
            if (probesSilent) return {};
            const bool ok = supported.count(b(1)) > 0;
            return QByteArray(1, char(0xA5)) + char(ok ? b(1) : 0xFE) + char(0x30);
        }
        if (p.size() == 2 && b(0) == e(2)) {
            if (capacitySilent) return {};
            if (capacityAccepted >= capacity) return QByteArray("\xA5\xFE", 2);
            ++capacityAccepted;
            return QByteArray(1, char(0xA5)) + char(b(1));
        }
        if (p.size() == 2 && b(0) == e(11) && b(1) == e(4)) {
            if (capacitySilent) return {};
            QByteArray f(1, char(0xFF));
            f += char(atFrameLength);
            f += QByteArray(atFrameLength, '\x01');
            QByteArray out;
            while (out.size() < 60)
                out += f;
            return out;
        }
        if (p.size() == 1 && b(0) == 0x30)
            capacityAccepted = 0; // a stop empties the ECU's request list
        return {};
    }
};
