#pragma once
// Register list, frame layout check and stream start.

#include <QString>

class KametSession;
class IAdapterPort;

// Who decides which parameters a run streams: the board and its chart mark what they show, the
// data log marks what it records. The engine implements this and publishes each call as a signal;
// protocol tests implement it directly.
class IStreamConsumers {
  public:
    virtual ~IStreamConsumers() = default;
    virtual void MarkNeeds() = 0;            // board and chart: SetSelected / SetPlotted
    virtual void PrepareLog() = 0;           // data log: SetLogUsed
    virtual void EnforceRegisterLimit() = 0; // board: drop what did not fit
    // True while an automatic active-test run reuses the layout of its first start.
    virtual bool HoldLayout() const { return false; }
    // The refusal of too many parameters (a warning box without an owner window).
    virtual void ShowLimitWarning(const QString& caption, const QString& text) = 0;
};

// Caption and text of the refusal when the wanted registers exceed the ECU's capacity.
QString TooManyParamsCaption();
QString TooManyParamsText();

// withUnits: each parameter line also names the unit of its value ("\tТахометр, об/мин").
void ShowRegisterList(KametSession& s, const QString& portSetting, bool withUnits = false);
bool BuildFrameLayout(KametSession& s);
// injectorCapacity: the injectors' total capacity (cc) the fuel figures of this run use.
void StartStream(KametSession& s, IAdapterPort& port, bool stopFirst, int injectorCapacity);

// The ECU has been told to start or to stop streaming (or the link that carried the stream has
// closed). Each tells the engine's listeners once per transition, whoever sent the command.
void NoteStreamStarted(KametSession& s);
void NoteStreamStopped(KametSession& s);
