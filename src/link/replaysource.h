#pragma once
// The replay of a saved data log: one more input of the frame consumers. Each row of the log
// goes through the frame processor's pass like a decoded stream frame, so the board, the chart
// and every other consumer show a recorded drive through the very code that shows a live one.
// Pacing follows the log's timer column on the session's clock, scaled by the speed.

#include "datalog/core/logreplay.h"

#include <QObject>
#include <QTimer>
#include <cstdint>

class KametSession;

class ReplaySource final : public QObject {
    Q_OBJECT
  public:
    ReplaySource(KametSession& session, kamet::ReplayLog log, QObject* parent = nullptr);

    const kamet::ReplayLog& log() const { return m_log; }
    int rowCount() const { return m_log.rowCount(); }
    int64_t duration() const { return m_log.duration(); }
    // The log time reached, in ms from its first row's time base (0).
    int64_t position() const { return m_pos; }
    // The last row fed (-1: none yet).
    int currentRow() const { return m_next - 1; }

    // 1 is the recorded pace, 0 as fast as the consumers take the rows.
    double speed() const { return m_speed; }
    void setSpeed(double speed);
    bool playing() const { return m_playing; }
    // Play from the position reached; at the end it starts again from the beginning.
    void play();
    void pause();
    // Jumps to ms (clamped to the log) and feeds the row at that time, playing or not.
    void seek(int64_t ms);

    // Feeds the rows that are due by the clock (as fast as possible: the next batch). The timer
    // calls it; a test advancing a manual clock calls it itself.
    void step();
    // Rows fed in one pass at most when catching up or at speed 0: the board and chart are
    // refreshed at least that often, and events are served in between.
    static constexpr int MaxRowsPerPass = 256;
    // Longer than the board's refresh interval.
    static constexpr int SettleMs = 250;
    // Passes without rows after the rows stop (a jump while paused, a pause, the end): the board
    // may hold its refresh back for a while (a chart reset delays it by half a second), and with
    // no more rows nothing else would bring the last one to it.
    static constexpr int SettlePasses = 3;

  signals:
    void positionChanged(qint64 ms);
    void playingChanged(bool playing);
    // The last row was fed.
    void finished();

  private:
    void feed(int first, int end);
    void schedule();
    void settle();
    void startSettling();

    KametSession& m_s;
    kamet::ReplayLog m_log;
    double m_speed = 1;
    bool m_playing = false;
    int64_t m_pos = 0;       // log time reached
    double m_carry = 0;      // fraction of a ms not yet added to m_pos
    int m_next = 0;          // the next row to feed
    uint32_t m_lastTick = 0; // the clock when m_pos was last advanced
    QTimer m_timer;
    // After a jump while paused: one more pass without rows once the board's refresh interval
    // has passed, so the board shows the row it jumped to even if it refreshed just before.
    QTimer m_settle;
    int m_settlePasses = 0;
};
