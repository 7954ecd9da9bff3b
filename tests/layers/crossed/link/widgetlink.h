// A link header that pulls in a widget through its module folder.
#include <QtWidgets/QComboBox>
