// The window's response-log operations: listener ID, saving, Reset.
#include "tovi.h"

void ListenUi::Listener_IDset() {}
void ListenUi::savefile() {}
void ListenUi::Reset() {}
