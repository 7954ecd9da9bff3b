// A protocol header that pulls in widgets.
#include "protocol/session.h"
#include <QWidget>
