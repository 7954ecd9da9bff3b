#pragma once
// The whole monitor on the DEMO adapter, in test mode, with the simulated adapter's record of
// every exchange: what went out on the wire and what the ECU answered. The clock runs ten times
// faster than the wall clock, and the simulated engine with it, so the power balance's
// 7-second phases pass in 0.7 s.

#include "activetest/atest.h"
#include "app/childwindows.h"
#include "link/demolink.h"
#include "link/ecuport.h"
#include "link/engine_testaccess.h"
#include "shell/boardwindow_factory.h"
#include "shell/mainwindow.h"
#include "shell/statuslog.h"
#include "sim/simdevice.h"
#include "storage/inistorage.h"
#include "suppliedfiles.h"

#include "../link/scaledtick.h"

#include <QAction>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// One exchange as the simulated adapter saw it.
struct WireEvent {
    bool toMonitor = false;
    QString what;
    QByteArray plain; // the ECU payload of a command 3, unmasked
};

struct WireRig {
    static constexpr uint8_t TestCode = 0x0A; // active-test request of the default table

    QTemporaryDir dir;
    ScaledTick clock{10};
    std::unique_ptr<Tf_Kamet> w;
    std::vector<WireEvent> wire;
    QStringList messages;          // caption|text of every message box
    std::vector<size_t> messageAt; // wire position when each box was shown

    explicit WireRig(const SimConfig& config = SimConfig()) {
        const QString P = dir.path() + QLatin1Char('/');
        copyTree(QStringLiteral(KAMET_DATA_DIR "/"), P + QStringLiteral("system/"));
        kamet::IniStorage ini;
        ini.load(P + QStringLiteral("system/kamet.ini"));
        ini.writeString(QStringLiteral("COM\\Port"), QStringLiteral("DEMO"));
        ini.writeString(QStringLiteral("COM\\AutoStart"), QStringLiteral("True"));
        ini.save();
        SetMessageHandler([this](const MessageRequest& r) {
            messages << r.caption + QLatin1Char('|') + r.text;
            messageAt.push_back(wire.size());
        });
        Tf_Kamet::Options o;
        o.programDir = P;
        o.clock = &clock;
        o.children = DefaultChildWindows();
        RegisterTestWindows(o.children);
        w = std::make_unique<Tf_Kamet>(o);
        testPort(w->engine()).SetDemoConfig(config);
        w->resize(900, 640);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get())) qWarning("the main window is not exposed");
    }
    ~WireRig() {
        if (SimDevice* d = device()) d->setRecorder({});
        w.reset();
        SetMessageHandler({});
    }

    SimDevice* device() const {
        TDemoLink* link = w ? testPort(w->engine()).DemoLink() : nullptr;
        return link ? link->Device() : nullptr;
    }
    KametSession& s() { return testSession(w->engine()); }
    Tf_atest* atest() const { return dynamic_cast<Tf_atest*>(w->f_atest()); }

    QString log() const {
        auto* rich = w->findChild<kamet::RichEditLog*>(QStringLiteral("RichEditLog"));
        return rich ? rich->toPlainText() : QString();
    }

    // Ready on DEMO, the wire recorded from then on, and test mode on at the first page.
    bool readyInTestMode() {
        if (!QTest::qWaitFor([this] { return log().contains(QStringLiteral("Kamet готов")); },
                             30000)) {
            qWarning("not ready: %s", qPrintable(log().right(600)));
            return false;
        }
        record();
        // The main window's state follows the ready line at once; the action with it.
        if (!QTest::qWaitFor([this] { return w->actions().actActiveTest->isEnabled(); }, 5000))
            return false;
        w->actions().actViewMonitor->trigger(); // the test panel sits beside the board
        w->actions().actActiveTest->trigger();
        const bool shown =
            QTest::qWaitFor([this] { return atest() && atest()->WindowShown; }, 5000);
        if (!shown)
            qWarning("test window: %p cast %p checked %d visible %d shown %d",
                     static_cast<void*>(w->f_atest()), static_cast<void*>(atest()),
                     w->actions().actActiveTest->isChecked(), atest() ? atest()->isVisible() : -1,
                     atest() ? atest()->WindowShown : -1);
        return shown;
    }
    void record() {
        static const QRegularExpression toEcu(QStringLiteral("cmd 3: to ECU \\[([0-9A-F ]*)\\]"));
        device()->setRecorder([this](const SimRecord& r) {
            WireEvent e;
            e.toMonitor = r.toMonitor;
            e.what = r.what;
            const auto m = toEcu.match(r.what);
            if (m.hasMatch()) e.plain = QByteArray::fromHex(m.captured(1).remove(' ').toLatin1());
            wire.push_back(e);
        });
    }

    static bool isTestCommand(const WireEvent& e) {
        return !e.toMonitor && e.plain.size() == 3 && uint8_t(e.plain[0]) == TestCode;
    }
    static bool isStop(const WireEvent& e) {
        return !e.toMonitor && e.plain == QByteArray(1, char(0x30));
    }
    // Test commands sent from wire position from on, as "ID VV" texts.
    QStringList testCommandsFrom(size_t from) const {
        QStringList out;
        for (size_t i = from; i < wire.size(); ++i)
            if (isTestCommand(wire[i])) out << QString::fromLatin1(wire[i].plain.mid(1).toHex(' '));
        return out;
    }
    // Position of the first stop byte at or after from; wire.size() when none.
    size_t firstStopFrom(size_t from) const {
        for (size_t i = from; i < wire.size(); ++i)
            if (isStop(wire[i])) return i;
        return wire.size();
    }
    bool testCommandSeen(uint8_t id, size_t from = 0) const {
        for (size_t i = from; i < wire.size(); ++i)
            if (isTestCommand(wire[i]) && uint8_t(wire[i].plain[1]) == id) return true;
        return false;
    }
};
