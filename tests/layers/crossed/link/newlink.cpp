// A link source that reaches into the protocol.
#include "link/link.h"
#include "protocol/decode.h"
#include <QSerialPort>
