/*
 * Counts every consumer failure but writes the status line only for the first one, while
 * ConsumerFailureReported stays set.
 */
#include "protocol/consumercall.h"

#include "protocol/identify.h"
#include "protocol/session.h"

void NoteConsumerFailure(KametSession& s, const std::exception& e) {
    ++s.proto.ConsumerFailures;
    if (s.proto.ConsumerFailureReported) return;
    s.proto.ConsumerFailureReported = true;
    StatusLine(s, StatusStyle::Error + QStringLiteral("Сбой окна при обработке данных: ") +
                      QString::fromLocal8Bit(e.what()));
}
