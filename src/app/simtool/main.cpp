// kamet-sim: the Kamet adapter and an engine or A/T ECU on a pseudo-terminal, for trying the
// monitor without a car and for tests and bug reports.

#include "ptyserver.h"
#include "sim/simdevice.h"
#include "sim/simoptions.h"
#include "usbserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <csignal>
#include <cstdio>

namespace {

// Set to 1 by onSignal and by the recorder when a write fails. Both run loops poll it through a
// pointer and return once it is non-zero; it is volatile because a signal handler writes it.
volatile int g_stop = 0;

// Exit codes: an option error is a usage error, as for kamet-cli.
constexpr int kExitFailed = 1;
// Returned for a parse error, a positional argument, a bad option value and for --usb with --link.
// Failures once the options are valid return kExitFailed.
constexpr int kExitUsage = 64;

// Only sets the flag, since a signal handler can do little else; the server loop notices it after
// poll() returns with EINTR.
void onSignal(int) {
    g_stop = 1;
}

// One command-line option. With valueName set, the option takes a value shown as <valueName> in
// --help; without it, the option is a plain switch.
struct Opt {
    const char* name;
    const char* valueName; // nullptr: a switch
    const char* help;
};

// Every option, in the order --help lists them.
const Opt kOptions[] = {
    {"link", "path", "Keep a symlink to the pty slave at <path> (removed on exit)."},
    {"usb", "path",
     "Be the adapter's USB device instead: serve the kamet202 library on the local socket "
     "<path> (the monitor finds it through KAMET202_DEVICE). No pty then."},
    {"profile", "name", "ECU profile: default, ka24e or at. Default: default."},
    {"serial", "text", "Adapter serial number, 8 characters. Default: KM200417."},
    {"firmware", "n", "Adapter firmware byte (0-255). Default: 60."},
    {"tx-mask", "hex", "Mask announced for monitor-to-adapter payload bytes. Default: 5A."},
    {"rx-mask", "hex", "Mask announced for adapter-to-monitor bytes. Default: C3."},
    {"table", "t",
     "Command table: default, alt (every entry but the stop byte differs), wrong "
     "(entry 5 is not 0x30) or up to 32 hex bytes."},
    {"registers", "hex-list",
     "Registers the ECU accepts (engine addresses, or A/T 0-11 hex). "
     "Default: the profile's own list."},
    {"capacity", "n", "Registers one request list may hold before 0xA5 0xFE. Default: 20."},
    {"at-length", "n", "Data length of the A/T stream frame. Default: 20."},
    {"faults", "list",
     "Stored fault codes as code:count pairs in hex:decimal, e.g. 13:3,34:12, "
     "or none. Default: the profile's own."},
    {"refuse", "hex-list",
     "Active-test identifiers the ECU refuses (0xF5 0xFE), e.g. 90,84; "
     "'none' accepts all known tests. Default: the profile's own."},
    {"part", "text",
     "ECU part number as the monitor shows it: 23710-XXXXX (engine) or HH-text (A/T)."},
    {"wake-zeros", nullptr,
     "Answer the wake-up with 00 00 10 (00 00 15) instead of the bare byte."},
    {"no-wake-needed", nullptr, "The ECU answers requests without a wake-up first."},
    {"coolant", "C",
     "Coolant temperature at power-up; it warms towards 88 C. Default: 30 (1 C per second)."},
    {"idle", "rpm", "Idle speed when warm. Default: 800."},
    {"seed", "n", "Random seed for noise and faults (same seed, same bytes). Default: 1."},
    {"latency", "ms", "ECU answer latency. Default: 10."},
    {"adapter-latency", "ms", "Adapter answer latency to commands 1 and 2. Default: 3."},
    {"frame-gap", "ms", "Pause between stream frames. Default: 0."},
    {"noise", "per-mille", "Stream bytes: chance of an extra random byte before each."},
    {"drop", "per-mille", "Stream bytes: chance that a byte is lost."},
    {"ecu-silent-after", "frames", "The ECU falls silent after this many stream frames (0: dead)."},
    {"adapter-silent", nullptr, "The adapter answers nothing at all."},
    {"usb-silent-after", "frames",
     "--usb only: the USB device stops answering requests after this many stream frames."},
    {"wrong-table", nullptr, "Same as --table wrong."},
    {"burst", "bytes", "Once per stream start, this many bytes arrive at the same instant."},
    {"burst-after", "ms", "Delay of the burst after the stream starts. Default: 500."},
    {"burst-random", nullptr, "Make the burst random bytes instead of stream frames."},
    {"record", "file", "Write one line per exchange: time (ms), direction, bytes, what it was."},
};

// Prints the message to stderr with the program prefix and returns false, so a bool function can
// end with `return fail(...)`; main ignores the result and picks its own exit code.
bool fail(const QString& message) {
    QTextStream(stderr) << "kamet-sim: " << message << Qt::endl;
    return false;
}

// Parses the option's value as a decimal int and accepts it only inside [lo, hi], both ends
// included. For example, --firmware 256 fails with "from 0 to 255", and "0x10" fails because base
// 10 is forced. On failure *out is left unchanged.
bool toInt(const QCommandLineParser& p, const char* name, int lo, int hi, int* out) {
    bool ok = false;
    const int v = p.value(QLatin1String(name)).toInt(&ok, 10);
    if (!ok || v < lo || v > hi)
        return fail(QStringLiteral("--%1 wants a number from %2 to %3")
                        .arg(QLatin1String(name))
                        .arg(lo)
                        .arg(hi));
    *out = v;
    return true;
}

// Reuses the hex list parser and accepts only a list of exactly one byte, so an empty value or "5A
// C3" is rejected.
bool toHexByte(const QCommandLineParser& p, const char* name, uint8_t* out) {
    auto b = simoptions::parseByteList(p.value(QLatin1String(name)));
    if (!b || b->size() != 1)
        return fail(QStringLiteral("--%1 wants one hex byte").arg(QLatin1String(name)));
    *out = b->front();
    return true;
}

// Overwrites a field of c only when its option is given, so SimConfig's defaults stand for the
// rest; the switches are the exception and are always assigned. It stops at the first bad option,
// after printing why, and c may then be partly changed.
bool configure(const QCommandLineParser& p, SimConfig& c) {
    auto has = [&](const char* n) { return p.isSet(QLatin1String(n)); };
    auto val = [&](const char* n) { return p.value(QLatin1String(n)); };
    // Scratch value for fields that are not int (uint8_t, uint32_t), since toInt writes an int.
    int n = 0;
    if (has("profile")) {
        auto prof = simoptions::parseProfile(val("profile"));
        if (!prof)
            return fail(
                QStringLiteral("unknown profile %1 (default, ka24e, at)").arg(val("profile")));
        c.profile = *prof;
    }
    if (has("serial")) {
        // The adapter answers with exactly 8 bytes: a longer text would be cut without a word,
        // and a character outside Latin-1 would turn into '?'.
        const QString serial = val("serial");
        bool latin1 = true;
        // Checks every UTF-16 unit, so a character beyond U+00FF, including any surrogate pair,
        // fails the test.
        for (const QChar ch : serial)
            latin1 = latin1 && ch.unicode() <= 0xFF;
        // A shorter serial such as "KM20" passes this check; only length above 8 or a non-Latin-1
        // character is refused.
        if (serial.size() > 8 || !latin1)
            return fail(QStringLiteral("--serial wants at most 8 Latin-1 characters"));
        c.serial = serial.toLatin1();
    }
    if (has("firmware")) {
        if (!toInt(p, "firmware", 0, 255, &n)) return false;
        c.firmware = uint8_t(n);
    }
    if (has("tx-mask") && !toHexByte(p, "tx-mask", &c.txMask)) return false;
    if (has("rx-mask") && !toHexByte(p, "rx-mask", &c.rxMask)) return false;
    if (has("table")) {
        auto t = simoptions::parseCommandTable(val("table"));
        if (!t)
            return fail(QStringLiteral("--table wants default, alt, wrong or up to 32 hex bytes"));
        c.commandTable = *t;
    }
    // Runs after --table, so it acts on whichever table was chosen. Entry 5 goes from 0x30 to
    // 0x31, and a table whose entry 5 already differs, such as --table wrong, is left as it is.
    if (has("wrong-table"))
        c.commandTable[5] = c.commandTable[5] == 0x30 ? 0x31 : c.commandTable[5];
    if (has("registers")) {
        auto r = simoptions::parseByteList(val("registers"));
        if (!r) return fail(QStringLiteral("--registers wants hex bytes"));
        c.supportedRegisters = *r;
    }
    if (has("capacity")) {
        if (!toInt(p, "capacity", 0, 255, &c.requestCapacity)) return false;
    }
    if (has("at-length")) {
        if (!toInt(p, "at-length", 1, 250, &c.atFrameLength)) return false;
    }
    if (has("faults")) {
        auto f = simoptions::parseFaultCodes(val("faults"));
        if (!f)
            return fail(
                QStringLiteral("--faults wants code:count pairs such as 13:3,34:12, or none"));
        c.faultCodes = *f;
    }
    if (has("refuse")) {
        // "none" is checked first, trimmed and in any case, because the byte list parser would
        // reject it. It gives an explicitly empty list, which is not the same as leaving the
        // option out and keeping the profile's list.
        if (val("refuse").trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) {
            c.refusedTests = std::vector<uint8_t>{};
        } else {
            auto r = simoptions::parseByteList(val("refuse"));
            if (!r) return fail(QStringLiteral("--refuse wants hex bytes"));
            c.refusedTests = *r;
        }
    }
    if (has("part")) c.partNumber = val("part");
    // These switches are assigned whether or not they are given, so their defaults are fixed here
    // rather than in SimConfig.
    c.wakeWithZeros = has("wake-zeros");
    c.requireWakeup = !has("no-wake-needed");
    if (has("coolant") && !toInt(p, "coolant", -40, 150, &c.coolantStartC)) return false;
    if (has("idle") && !toInt(p, "idle", 300, 3000, &c.idleRpm)) return false;
    if (has("seed")) {
        bool ok = false;
        // toUInt parses decimal by default, so a negative or non-numeric seed fails.
        c.seed = val("seed").toUInt(&ok);
        if (!ok) return fail(QStringLiteral("--seed wants a number"));
    }
    if (has("latency")) {
        if (!toInt(p, "latency", 0, 5000, &n)) return false;
        c.ecuLatencyMs = uint32_t(n);
    }
    if (has("adapter-latency")) {
        if (!toInt(p, "adapter-latency", 0, 5000, &n)) return false;
        c.adapterLatencyMs = uint32_t(n);
    }
    if (has("frame-gap")) {
        if (!toInt(p, "frame-gap", 0, 5000, &n)) return false;
        c.frameGapMs = uint32_t(n);
    }
    if (has("noise") && !toInt(p, "noise", 0, 1000, &c.noisePerMille)) return false;
    if (has("drop") && !toInt(p, "drop", 0, 1000, &c.dropPerMille)) return false;
    // An upper bound of 1 << 30 frames keeps the value a positive int.
    if (has("ecu-silent-after") &&
        !toInt(p, "ecu-silent-after", 0, 1 << 30, &c.ecuSilentAfterFrames))
        return false;
    c.adapterSilent = has("adapter-silent");
    // Accepted without --usb as well; in the code shown, only the USB server reads this field.
    if (has("usb-silent-after") &&
        !toInt(p, "usb-silent-after", 0, 1 << 30, &c.usbSilentAfterFrames))
        return false;
    if (has("burst") && !toInt(p, "burst", 0, 1 << 20, &c.burstBytes)) return false;
    if (has("burst-after")) {
        if (!toInt(p, "burst-after", 0, 1 << 30, &n)) return false;
        c.burstAfterMs = uint32_t(n);
    }
    c.burstRandom = has("burst-random");
    return true;
}

} // namespace

// Options are parsed and checked, then the device is built and the record file opened. After that
// one server is opened, the recorder and signal handlers are installed, the device path is printed
// and the server runs until stopped.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kamet-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAMET_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Kamet adapter and an engine or A/T ECU on a pseudo-terminal.\n"
        "Prints the pty slave path on the first line of its output; point the monitor's port at\n"
        "it (or at the --link path). With --usb it is the adapter's USB device instead, on a\n"
        "local socket; the monitor's port is then USB. Runs until SIGINT or SIGTERM."));
    // The returned options are kept so they can be tested after parse().
    const QCommandLineOption helpOpt = parser.addHelpOption();
    const QCommandLineOption versionOpt = parser.addVersionOption();
    for (const Opt& o : kOptions) {
        if (o.valueName)
            parser.addOption(QCommandLineOption(QString::fromLatin1(o.name),
                                                QString::fromUtf8(o.help),
                                                QString::fromLatin1(o.valueName)));
        else
            parser.addOption(
                QCommandLineOption(QString::fromLatin1(o.name), QString::fromUtf8(o.help)));
    }
    // parse() rather than process(): Qt would exit 1 on its own for an unknown option.
    if (!parser.parse(app.arguments())) {
        fail(parser.errorText() + QStringLiteral(" (see --help)"));
        return kExitUsage;
    }
    // showHelp(0) ends the process with exit code 0, so nothing below runs for --help or
    // --help-all.
    if (parser.isSet(helpOpt) || parser.isSet(QStringLiteral("help-all"))) parser.showHelp(0);
    if (parser.isSet(versionOpt)) parser.showVersion();
    // The tool takes no positional arguments, so any leftover word is a usage error.
    if (!parser.positionalArguments().isEmpty()) {
        fail(QStringLiteral("unexpected argument %1 (see --help)")
                 .arg(parser.positionalArguments().first()));
        return kExitUsage;
    }

    SimConfig config;
    if (!configure(parser, config)) return kExitUsage;

    // Built from the final configuration; both servers and the recorder refer to this one device.
    SimDevice device(config);

    QFile record;
    QTextStream recordOut;
    // Stays -1 until a server is open. The recorder subtracts it so that recorded times count from
    // the moment the server opened.
    qint64 startMs = -1;
    if (parser.isSet(QStringLiteral("record"))) {
        record.setFileName(parser.value(QStringLiteral("record")));
        // Opened before the pty or socket exists, so an unwritable path fails before anything is
        // created. An existing file is truncated.
        if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            fail(
                QStringLiteral("cannot write %1: %2").arg(record.fileName(), record.errorString()));
            return kExitFailed;
        }
        recordOut.setDevice(&record);
    }

    const bool usb = parser.isSet(QStringLiteral("usb"));
    if (usb && parser.isSet(QStringLiteral("link"))) {
        fail(QStringLiteral("--usb and --link exclude each other (a USB adapter has no pty)"));
        return kExitUsage;
    }
    // Both servers are constructed, but only one is opened; the other one's destructor has nothing
    // to undo.
    PtyServer pty(device);
    UsbServer usbServer(device);
    QString error;
    const bool opened = usb ? usbServer.open(parser.value(QStringLiteral("usb")), &error)
                            : pty.open(parser.value(QStringLiteral("link")), &error);
    if (!opened) {
        fail(error);
        return kExitFailed;
    }
    bool recordFailed = false;
    if (record.isOpen()) {
        // Each server's tick starts at 1000 ms when it is opened, so taking it here makes the
        // first recorded times close to zero.
        startMs = usb ? usbServer.tick() : pty.tick();
        // Captures locals of main by reference. That holds because the device only calls the
        // recorder during run(), before main returns.
        device.setRecorder([&](const SimRecord& r) {
            // Example line: the time in ms right-aligned in 10 characters with 3 decimals, then
            // "M>A" (monitor to adapter) or "A>M", then the bytes as upper-case hex such as "A5
            // FE", then "  ; " and what the exchange was.
            recordOut << QString::asprintf("%10.3f ", r.timeMs - double(startMs))
                      << (r.toMonitor ? "A>M " : "M>A ")
                      << QString::fromLatin1(r.bytes.toHex(' ').toUpper()) << "  ; " << r.what
                      << '\n';
            // Flushing every line makes a write error show up at once and keeps the file complete
            // up to the last exchange.
            recordOut.flush();
            // A record with holes is worse than none: a full disk or a dead pipe ends the run,
            // said once.
            if (!recordFailed &&
                (recordOut.status() != QTextStream::Ok || record.error() != QFileDevice::NoError)) {
                recordFailed = true;
                fail(QStringLiteral("cannot write %1: %2")
                         .arg(record.fileName(), record.errorString()));
                // Ends the run loop; main then returns kExitFailed because recordFailed is set.
                g_stop = 1;
            }
        });
    }

    // Handlers are installed only once a server is open; before this point SIGINT still ends the
    // process at once.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: poll() must return so the loop sees the flag
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, writing to a closed socket or pipe returns an error instead of killing
    // the process. The server loop or the recorder's error check then handles it.
    std::signal(SIGPIPE, SIG_IGN);

    const QString where = usb ? usbServer.path() : pty.slavePath();
    // The path alone goes to stdout and is flushed at once, so a script reading the first line
    // gets it without waiting. The status line below goes to stderr to keep stdout to that one
    // line.
    std::printf("%s\n", qPrintable(where));
    std::fflush(stdout);
    QTextStream(stderr)
        << "kamet-sim: profile " << simoptions::profileName(config.profile) << ", adapter "
        << config.serial << (usb ? ", USB device " : ", pty ") << where
        << (parser.isSet(QStringLiteral("link"))
                ? QStringLiteral(" (link %1)").arg(parser.value(QStringLiteral("link")))
                : QString())
        << Qt::endl;

    // Blocks until g_stop is set by a signal or a failed record write.
    if (usb)
        usbServer.run(&g_stop);
    else
        pty.run(&g_stop);
    // A stop by signal counts as success; only a failed record write turns the exit code to 1.
    return recordFailed ? kExitFailed : 0;
}
