/*
 * Lists the stream registers, checks the frame layout against the ECU's capacity and starts the
 * ECU streaming. BuildFrameLayout lays out the frame from the active items without touching the
 * link. StartStream asks the ECU about each register through the port and keeps only those it
 * accepts in FrameMap, then sends the start command. Both clear the selection and let the
 * consumers in seams.stream mark what they need, unless HoldLayout keeps the existing layout.
 * StartStream takes a snapshot of StopRequests so that a stop served during any wait ends it.
 * StreamOn makes NoteStreamStarted and NoteStreamStopped report each transition only once.
 */
#include "protocol/streamstart.h"

#include "protocol/commands.h"
#include "protocol/consumercall.h"
#include "protocol/identify.h"
#include "protocol/port_iface.h"
#include "protocol/session.h"

#include <exception>

namespace {

// One row for each register and profile: the status bits shown under that register's item in the
// register list.
struct BitList {
    uint8_t reg;
    bool at;           // A/T profile, else the engine profile given by ka24e
    // Read only for engine rows (at false); A/T rows match any A/T item.
    int engineProfile; // -1: both engine profiles
    std::initializer_list<TTypeIOPanel> bits;
};

// Bits listed under each group register. KA24E decodes fewer bits of the same registers.
const BitList kBitLists[] = {
    {0x13, false, -1, {tio_0x13_0, tio_0x13_1, tio_0x13_2, tio_0x13_3, tio_0x13_4}},
    {0x1E, false, ProfileDefault, {tio_0x1E_0, tio_0x1E_1, tio_0x1E_5, tio_0x1E_6, tio_0x1E_7}},
    {0x1E, false, ProfileKA24E, {tio_0x1E_0, tio_0x1E_2, tio_0x1E_6, tio_0x1E_7}},
    {0x1F, false, ProfileDefault, {tio_0x1F_0, tio_0x1F_3, tio_0x1F_5, tio_0x1F_6}},
    {0x1F, false, ProfileKA24E, {tio_0x1F_0, tio_0x1F_6}},
    {0x21, false, ProfileDefault, {tio_0x21_7, tio_0x21_6}},
    {0x21, false, ProfileKA24E, {tio_0x21_7}},
    {0x08,
     true,
     -1,
     {tio_AT_ODs, tio_AT_R_s, tio_AT_CRU, tio_AT_ODC, tio_AT_KDs, tio_AT_PWs, tio_AT_CLs,
      tio_AT_WOs}},
    {0x09, true, -1, {tio_AT_SHA, tio_AT_SHB, tio_AT_OVR, tio_AT_HOs}},
    {0x0A, true, -1, {tio_AT_1_s, tio_AT_2_s, tio_AT_D_s, tio_AT_N_s}},
};

// Returns the first row whose register equals the item's first register and whose A/T side
// matches. For example, 0x1E under ProfileKA24E skips the ProfileDefault row on engineProfile and
// returns the four-bit KA24E row. Items with no register get null.
const BitList* bitsOf(const TECUItem& item, uint8_t profile) {
    if (item.RegisterCount <= 0) return nullptr;
    const bool at = profile == ProfileAT;
    for (const BitList& l : kBitLists) {
        if (l.reg != item.Register1 || l.at != at) continue;
        if (!at && l.engineProfile != -1 && l.engineProfile != profile) continue;
        return &l;
    }
    return nullptr;
}

// The selection is reset first, so the consumers' marks start from nothing. Each consumer call
// goes through CallConsumer.
void markWanted(KametSession& s) {
    s.ecu.ResetSelection();
    if (IStreamConsumers* c = s.seams.stream) {
        CallConsumer(s, [c] { c->MarkNeeds(); });
        CallConsumer(s, [c] { c->PrepareLog(); });
    }
}

void enforceLimit(KametSession& s) {
    if (IStreamConsumers* c = s.seams.stream) CallConsumer(s, [c] { c->EnforceRegisterLimit(); });
}

// Holds only when a layout already exists (FrameLength non-zero), so the first start of a held run
// still builds one.
bool holdLayout(const KametSession& s) {
    return s.seams.stream && s.seams.stream->HoldLayout() && s.frames.FrameLength != 0;
}

// The A/T stream carries every register the ECU answered for, in register order; its frame
// length is what the ECU announced.
void atLayout(KametSession& s) {
    // The counter is used only as the FrameMap index, starting at 1, over the 18 AtAvailable
    // flags. The frame length is then taken from StreamCapacity.
    FrameProcessor& f = s.frames;
    for (int r = 0; r <= 17; ++r) {
        if (s.proto.AtAvailable[size_t(r)]) {
            ++f.FrameLength;
            f.FrameMap[size_t(f.FrameLength)] = uint8_t(r);
        }
    }
    f.FrameLength = s.proto.StreamCapacity;
}

} // namespace

QString TooManyParamsCaption() {
    return QStringLiteral("Kamet monitor");
}

QString TooManyParamsText() {
    return QStringLiteral(
        "Суммарное число одновременно запрашиваемых параметров превышает\r\n"
        "максимально допустимое для ЭБУ значение.\r\n"
        "Необходимо уменьшить количество запрашиваемых параметров.\r\n"
        "Для этого рекомендуется исключить ненужные параметры из протокола,\r\n"
        "графика и/или панели приборов, после чего повторить попытку подключения.");
}

// Writes the port, adapter and ECU headings, then one line for each supported item of the profile,
// followed by that item's status bits. Each number passed with a label is the label's length after
// the tab: "Серийный номер: " is 16 characters, "Прошивка: " 10, "Номер: " 7.
void ShowRegisterList(KametSession& s, const QString& portSetting, bool withUnits) {
    const TECU& ecu = s.ecu;
    StatusLine(s, StatusStyle::Heading + QStringLiteral("Порт"));
    StatusLine(s, QStringLiteral("\t") + portSetting);
    StatusLine(s, StatusStyle::Heading + QStringLiteral("Kamet"));
    StatusLine(s, QStringLiteral("\tСерийный номер: ") + ecu.AdapterSerial, 16);
    StatusLine(s, QStringLiteral("\tПрошивка: ") + ecu.AdapterFirmware, 10);
    StatusLine(s, StatusStyle::Heading + QStringLiteral("ECU"));
    StatusLine(s, QStringLiteral("\tНомер: ") + ecu.EcuNumber, 7);
    StatusLine(s, QString());

    QString head = StatusStyle::ListHead + QStringLiteral("Список параметров");
    if (ecu.Profile == ProfileKA24E)
        head += QStringLiteral(" (КА24Е):");
    else if (ecu.Profile == ProfileAT)
        head += QStringLiteral(" (A/T):");
    else
        head += QLatin1Char(':');
    StatusLine(s, head);

    // Counts every supported item, including those that print no caption line. The error line
    // appears only when no item is supported.
    int counted = 0;
    ecu.ForEachInProfile([&](const TECUItem* item) {
        if (!item->Supported) return;
        ++counted;
        // An item without a first register prints a caption only if it is the CAS position item,
        // but its bits are still listed below.
        if (item->Register1 != 0 || item->Kind == tio_CAS_Pos) {
            const QString unit = withUnits ? item->Unit() : QString();
            StatusLine(s, QStringLiteral("\t") + item->GetCaption() +
                              (unit.isEmpty() ? QString() : QStringLiteral(", ") + unit));
        }
        if (const BitList* bits = bitsOf(*item, ecu.Profile)) {
            for (TTypeIOPanel bit : bits->bits)
                StatusLine(s, StatusStyle::Plain + QStringLiteral("\t\t") + GetCaption(bit));
        }
    });
    if (counted == 0) StatusLine(s, StatusStyle::Error + QStringLiteral("\tСписок не определен"));
}

// Builds the layout offline from active items in walk order, up to StreamCapacity. Each register
// past the capacity deselects its item and makes the result false, while the counter keeps
// growing. Example: with capacity 3 and two items of two registers each, the first takes slots 1
// and 2. The second takes slot 3, and its next register makes the count 4, which drops that item
// and returns false.
bool BuildFrameLayout(KametSession& s) {
    if (holdLayout(s)) return true;
    markWanted(s);

    TECU& ecu = s.ecu;
    FrameProcessor& f = s.frames;
    bool ok = true;
    f.FrameLength = 0;
    if (ecu.Profile == ProfileAT) {
        atLayout(s);
    } else {
        ecu.ForEachRegisterItem([&](TECUItem* item) {
            // Shutdown ends the walk early; the layout built so far stays and the result is not
            // changed.
            if (s.proto.Shutdown) return false;
            for (int j = 1; j <= item->StreamRegisterCount(); ++j) {
                // Checked for each register: an item cut at its first register loses its second.
                if (!ecu.IsActive(item)) break;
                ++f.FrameLength;
                if (f.FrameLength > s.proto.StreamCapacity) {
                    ok = false;
                    item->Selected = false;
                } else {
                    f.FrameMap[size_t(f.FrameLength)] = item->RegisterAt(j);
                }
            }
            return true;
        });
    }
    // The warning is shown once after the walk, not once per dropped register.
    if (!ok && s.seams.stream)
        CallConsumer(s, [&] {
            s.seams.stream->ShowLimitWarning(TooManyParamsCaption(), TooManyParamsText());
        });
    enforceLimit(s);
    return ok;
}

// The busy scope covers the whole start, so no stream frame is processed while the ring holds
// register answers.
void StartStream(KametSession& s, IAdapterPort& port, bool stopFirst, int injectorCapacity) {
    BusyScope busy(s.proto);
    TECU& ecu = s.ecu;
    // Before any frame of the run is decoded, so its first fuel figures use it too.
    ecu.InjectorCapacity = injectorCapacity;
    FrameProcessor& f = s.frames;
    const auto& table = s.proto.CommandTable;

    // A stop served inside one of the waits below ends the start: nothing more is requested
    // and the stream is not started behind the user's back.
    const uint32_t stops = s.proto.StopRequests;
    // StopStream may wait on the link, so the stop count is checked right after it.
    if (stopFirst) port.StopStream();
    if (s.proto.StopRequests != stops) return;
    ecu.State = sst_Busy;
    // When the layout is held, the selection and the consumers' marks stay as the first start left
    // them. The frame is still rebuilt below.
    if (!holdLayout(s)) {
        f.ResetFrameLayout();
        markWanted(s);
    }
    // The ring is emptied so that answers land at positions 1 and 2, which At reads.
    s.ring.ResetRing();
    f.FrameLength = 0;

    if (ecu.Profile == ProfileAT) {
        if (s.proto.Shutdown) return;
        atLayout(s);
    } else {
        bool abandoned = false;
        ecu.ForEachRegisterItem([&](TECUItem* item) {
            // Shutdown is checked before each request, so no request goes out once it is set.
            for (int j = 1; j <= item->StreamRegisterCount(); ++j) {
                if (s.proto.Shutdown) {
                    abandoned = true;
                    return false;
                }
                if (!ecu.IsActive(item)) break;
                const uint8_t reg = item->RegisterAt(j);
                s.ring.ResetRing();
                // The adapter passes on the command table's register-request code followed by the
                // register number.
                const uint8_t request[2] = {table[ctRegister], reg};
                port.Send(cmdPassThrough, 2, request);
                // No answer: the stream is not started and the link stays busy until Stop.
                const int got = port.WaitBytes(2, 400);
                // The stop check comes before the answer count, so a stop during the wait abandons
                // the start even when the answer did arrive.
                if (s.proto.StopRequests != stops) {
                    abandoned = true;
                    return false;
                }
                if (got < 2) {
                    abandoned = true;
                    return false;
                }
                // An answer not headed by the register reply skips the rest of this item's
                // registers; the walk continues with the next item.
                if (s.ring.At(1) != ecuRegisterReply) break;
                // A refusal ends the walk without abandoning it: the stream starts with the
                // registers accepted so far.
                if (s.ring.At(2) == ecuRefused) return false;
                ++f.FrameLength;
                f.FrameMap[size_t(f.FrameLength)] = reg;
                // Once the frame is full, the walk stops and the stream starts with it.
                if (f.FrameLength >= s.proto.StreamCapacity) return false;
            }
            return true;
        });
        // An abandoned start returns with State left at sst_Busy and no start command sent.
        if (abandoned) return;
    }
    // The last stop check before the start command goes out.
    if (s.proto.StopRequests != stops) return;
    enforceLimit(s);
    ecu.State = sst_Streaming;
    // Emptied again so the first stream frame begins at position 1.
    s.ring.ResetRing();
    // The A/T start sends the A/T register-set code before the start code; the engine start sends
    // the start code alone.
    if (ecu.Profile == ProfileAT) {
        const uint8_t start[2] = {table[ctAtRegisters], table[ctStart]};
        port.Send(cmdPassThrough, 2, start);
    } else {
        port.Send(cmdPassThrough, 1, &table[ctStart]);
    }
    NoteStreamStarted(s);
}

// StreamOn makes repeated starts silent until NoteStreamStopped clears it.
void NoteStreamStarted(KametSession& s) {
    if (s.proto.StreamOn) return;
    s.proto.StreamOn = true;
    if (s.seams.events) s.seams.events->StreamStarted();
}

void NoteStreamStopped(KametSession& s) {
    if (!s.proto.StreamOn) return;
    s.proto.StreamOn = false;
    if (s.seams.events) s.seams.events->StreamStopped();
}
