// The window's trial operations: stepping through items, playing, answering.
#include "tovi.h"

void ListenUi::nextone() {}
void ListenUi::preone() {}
void ListenUi::playagain() {}
void ListenUi::wavplay() {}
void ListenUi::leftButton_play() {}
void ListenUi::rightButton_play() {}
void ListenUi::judge1() {}
void ListenUi::judge2() {}
void ListenUi::setwavdir() {}
