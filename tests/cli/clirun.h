#pragma once
// Runs kamet-cli (and kamet-sim on a pseudo-terminal) as the user would.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

struct CliResult {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
    qint64 ms = 0;
    QStringList outLines() const { return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// program: kamet-cli, or a copy of it elsewhere (a portable copy with its own settings).
inline CliResult runCliProgram(const QString& program, const QStringList& args,
                               int timeoutMs = 30000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    CliResult r;
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.ms = t.elapsed();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline CliResult runCli(const QStringList& args, int timeoutMs = 30000) {
    return runCliProgram(QStringLiteral(KAMET_CLI), args, timeoutMs);
}

// kamet-sim serving one pty, reachable through a symlink in a private folder.
class SimProcess {
  public:
    explicit SimProcess(const QStringList& args) {
        m_link = m_dir.path() + QStringLiteral("/kamet-tty");
        m_p.start(QStringLiteral(KAMET_SIM), QStringList{QStringLiteral("--link"), m_link} + args);
        m_p.waitForStarted();
        QElapsedTimer t;
        t.start();
        while (!QFileInfo::exists(m_link) && t.elapsed() < 5000 && m_p.state() == QProcess::Running)
            QTest::qWait(20);
    }
    ~SimProcess() { stop(); }
    bool ready() const { return QFileInfo::exists(m_link); }
    QString link() const { return m_link; }
    void stop() {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.terminate();
            if (!m_p.waitForFinished(3000)) {
                m_p.kill();
                m_p.waitForFinished();
            }
        }
    }

  private:
    QTemporaryDir m_dir;
    QString m_link;
    QProcess m_p;
};

// The status lines of a successful identification end like this.
inline bool endsReady(const CliResult& r) {
    const QStringList lines = r.outLines();
    return !lines.isEmpty() && lines.last() == QStringLiteral("Kamet готов к работе");
}
