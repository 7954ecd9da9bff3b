#pragma once
// Recording stand-ins for the windows the receive ring and the frame processor reach.

#include "protocol/feeds.h"
#include "protocol/frames.h"
#include "protocol/seams.h"
#include "protocol/session.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

struct FakeRecorder : IExchangeRecorder {
    bool recording = true;
    struct Write {
        int code;
        QByteArray bytes;
    };
    QList<Write> writes;
    QList<QPair<int, int>> linkStates;
    bool Recording() const override { return recording; }
    void ReportWrite(int code, const QByteArray& bytes) override { writes.append({code, bytes}); }
    void ReportLinkState(uint8_t tx, uint8_t rx) override { linkStates.append({tx, rx}); }
};

struct FakeTimer : IReplyTimer {
    int armed = 0;
    void ArmReplyTimer() override { ++armed; }
};

// Stand-ins for the chart, the board, the data log and the active-test window, each behind the
// real feed of its slot once attached to a session.
struct FakeConsumers : IChartSink, IBoardSink, ILogSink, IActiveTestSink {
    // chart
    bool chartVisible = false;
    int bound = 0;
    int beginUpdates = 0, endUpdates = 0;
    int plotResets = 0;
    std::array<TTypeIOPanel, 5> kinds{};
    std::array<const TECUItem*, 5> items{};
    struct Point {
        int channel;
        double x, y;
    };
    std::vector<Point> points;
    std::vector<std::pair<int, int>> drops;
    // board
    bool monitorTab = false, tracking = false, schemeLoading = false;
    bool boardActive = false, boardSuspended = false;
    int boardUpdates = 0;
    bool autoMaxMin = false;
    uint32_t maxMinInterval = 15000;
    int maxMinResets = 0;
    int atSwitchBumps = 0;
    // log
    bool logOn = false;
    uint32_t logInterval = 1000;
    int logRows = 0;
    // active test
    bool autoRunning = false, testPending = false;
    int samples = 0, afterFrame = 0;
    // hook run on each appended log row (to act from inside a frame)
    std::function<void()> onLogRow;
    // every call that reaches a sink, in order: "sample", "point", "row", "bump", "test",
    // "repaint", "board", "maxmin"
    QStringList calls;
    // run after each of those calls is recorded (to throw, raise the busy counter or remove a
    // feed from inside a pass)
    std::function<void(const QString&)> onCall;
    void note(const QString& call) {
        calls << call;
        if (onCall) onCall(call);
    }

    // The feeds, registered with the session's frame processor while attached.
    std::unique_ptr<ActiveTestFeed> test;
    std::unique_ptr<ChartFeed> chart;
    std::unique_ptr<LogFeed> log;
    std::unique_ptr<BoardFeed> board;

    // Registers all four feeds (the active-test one only with withTest: the window exists).
    void attach(KametSession& s, bool withTest = true) {
        if (withTest) test = std::make_unique<ActiveTestFeed>(s.frames, *this);
        chart = std::make_unique<ChartFeed>(s.frames, *this);
        log = std::make_unique<LogFeed>(s.frames, *this);
        board = std::make_unique<BoardFeed>(s.frames, *this);
    }
    void detach() {
        test.reset();
        chart.reset();
        log.reset();
        board.reset();
    }

    bool ChartVisible() const override { return chartVisible; }
    int BoundChannels() const override { return bound; }
    void ChartBeginUpdate() override { ++beginUpdates; }
    void ChartEndUpdate() override {
        ++endUpdates;
        note(QStringLiteral("repaint"));
    }
    void ActPlotReset() override { ++plotResets; }
    TTypeIOPanel ChannelKind(int ch) const override { return kinds[size_t(ch)]; }
    const TECUItem* ChannelItem(int ch) const override { return items[size_t(ch)]; }
    void ChannelAddPoint(int ch, double x, double y) override {
        points.push_back({ch, x, y});
        note(QStringLiteral("point"));
    }
    void ChannelDropOldest(int ch, int count) override { drops.emplace_back(ch, count); }
    bool ChartTabShown() const override { return monitorTab; }
    bool PlotTracking() const override { return tracking; }
    bool SchemeLoading() const override { return schemeLoading; }
    bool BoardActive() const override { return boardActive; }
    bool BoardSuspended() const override { return boardSuspended; }
    void BoardUpdateAll() override {
        ++boardUpdates;
        note(QStringLiteral("board"));
    }
    bool AutoMaxMinReset() const override { return autoMaxMin; }
    uint32_t MaxMinInterval() const override { return maxMinInterval; }
    void ActMaxMinReset() override {
        ++maxMinResets;
        note(QStringLiteral("maxmin"));
    }
    void AtSwitchesChanged() override {
        ++atSwitchBumps;
        note(QStringLiteral("bump"));
    }
    bool LogOn() const override { return logOn; }
    uint32_t LogInterval() const override { return logInterval; }
    void AppendLogRow() override {
        ++logRows;
        note(QStringLiteral("row"));
        if (onLogRow) onLogRow();
    }
    bool AutoRunning() const override { return autoRunning; }
    void PowerBalanceSample() override {
        ++samples;
        note(QStringLiteral("sample"));
    }
    bool TestPending() const override { return testPending; }
    void ActiveTestAfterFrame() override {
        ++afterFrame;
        testPending = false;
        note(QStringLiteral("test"));
    }
};

// Consumers that log a row for every decoded frame, so the row count is the frame count.
inline void logEveryFrame(KametSession& s, FakeConsumers& c) {
    c.attach(s);
    c.logOn = true;
    c.logInterval = 0;
}

// A session streaming with the given frame layout (registers in frame order). The profile is set
// without SetProfile so that selections made beforehand survive.
inline void streamLayout(KametSession& s, const QList<int>& regs,
                         uint8_t profile = ProfileDefault) {
    s.ecu.Profile = profile;
    s.frames.ResetFrameLayout();
    for (int i = 0; i < regs.size(); ++i)
        s.frames.FrameMap[i + 1] = uint8_t(regs[i]);
    s.frames.FrameLength = int32_t(regs.size());
    s.ecu.State = sst_Streaming;
}

inline QByteArray frame(const QList<int>& data) {
    QByteArray f;
    f.append(char(0xFF));
    f.append(char(data.size()));
    for (int b : data)
        f.append(char(b));
    return f;
}

inline QByteArray bytes(const QList<int>& data) {
    QByteArray f;
    for (int b : data)
        f.append(char(b));
    return f;
}

// The first byte of the next frame: a frame is decoded only once the byte after it confirms it.
inline QByteArray nextStart() {
    return bytes({0xFF});
}

// Frames as the ECU streams them, back to back. Each call gives the bytes of the frames plus the
// start byte of the frame after them, which confirms the last one; the next call then goes on
// without that start byte, so the ring sees one continuous stream.
class LiveStream {
  public:
    // startSent: the start byte of the next frame is already in the ring (after feed(), say).
    explicit LiveStream(bool startSent = false) : m_startSent(startSent) {}
    QByteArray operator()(const QList<QList<int>>& frames) {
        QByteArray out;
        for (const QList<int>& f : frames) {
            QByteArray b = frame(f);
            if (m_startSent) b.remove(0, 1);
            m_startSent = false;
            out += b;
        }
        out += char(0xFF);
        m_startSent = true;
        return out;
    }

  private:
    bool m_startSent = false;
};
