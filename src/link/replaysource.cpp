#include "link/replaysource.h"

#include "protocol/session.h"

#include <algorithm>
#include <cmath>

ReplaySource::ReplaySource(KametSession& session, kamet::ReplayLog log, QObject* parent)
    : QObject(parent), m_s(session), m_log(std::move(log)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ReplaySource::step);
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, &ReplaySource::settle);
}

void ReplaySource::settle() {
    if (m_playing) return;
    m_s.frames.ProcessDecodedRows(0, {});
    if (--m_settlePasses > 0) m_settle.start();
}

void ReplaySource::startSettling() {
    m_settlePasses = SettlePasses;
    m_settle.start();
}

void ReplaySource::setSpeed(double speed) {
    if (!std::isfinite(speed) || speed < 0) speed = 1;
    // The time reached so far counts at the old speed.
    if (m_playing && m_speed > 0) {
        step();
        m_lastTick = m_s.clock.now();
    }
    m_speed = speed;
    if (m_playing) schedule();
}

void ReplaySource::play() {
    if (m_playing || rowCount() == 0) return;
    if (m_next >= rowCount()) {
        m_next = 0;
        m_pos = 0;
    }
    m_playing = true;
    m_lastTick = m_s.clock.now();
    m_carry = 0;
    emit playingChanged(true);
    step();
}

void ReplaySource::pause() {
    if (!m_playing) return;
    m_playing = false;
    m_timer.stop();
    startSettling();
    emit playingChanged(false);
}

void ReplaySource::seek(int64_t ms) {
    if (rowCount() == 0) return;
    m_pos = std::clamp<int64_t>(ms, 0, duration());
    m_carry = 0;
    m_lastTick = m_s.clock.now();
    const int r = m_log.rowAt(m_pos);
    m_next = r;
    feed(r, r + 1);
    emit positionChanged(qint64(m_pos));
    if (m_playing)
        schedule();
    else
        startSettling();
}

void ReplaySource::step() {
    if (!m_playing) return;
    int end = 0;
    if (m_speed <= 0) {
        end = std::min(rowCount(), m_next + MaxRowsPerPass);
        m_pos = end > 0 ? m_log.times[size_t(end - 1)] : 0;
    } else {
        const uint32_t now = m_s.clock.now();
        const double gained = double(uint32_t(now - m_lastTick)) * m_speed + m_carry;
        m_lastTick = now;
        const double whole = std::floor(gained);
        m_carry = gained - whole;
        m_pos = std::min<int64_t>(m_pos + int64_t(whole), duration());
        end = int(std::upper_bound(m_log.times.begin() + m_next, m_log.times.end(), m_pos) -
                  m_log.times.begin());
        end = std::min(end, m_next + MaxRowsPerPass);
    }
    feed(m_next, end);
    emit positionChanged(qint64(m_pos));
    if (m_next >= rowCount()) {
        m_playing = false;
        m_timer.stop();
        startSettling();
        emit playingChanged(false);
        emit finished();
        return;
    }
    schedule();
}

void ReplaySource::feed(int first, int end) {
    if (end <= first) return;
    // Refused inside another pass (a consumer's nested wait): the rows come with the next step.
    if (m_s.frames.ProcessDecodedRows(end - first, [&](int i) {
            kamet::ApplyReplayRow(m_log, first + i, m_s);
            // The chart reads the log's own time.
            return uint32_t(m_log.times[size_t(first + i)]);
        }))
        m_next = std::max(m_next, end);
}

void ReplaySource::schedule() {
    if (!m_playing) return;
    int wait = 0;
    if (m_speed > 0 && m_next < rowCount()) {
        // Until the next row is due, but no sooner than a frame of a live stream would come (a
        // fast replay feeds several rows a pass) and no later than a few times a second (so the
        // position moves on through a long gap in the log).
        const double due = double(m_log.times[size_t(m_next)] - m_pos) / m_speed;
        wait = int(std::clamp(due, 15.0, 250.0));
    }
    m_timer.start(wait);
}
