// The window's stimulus-table operations: Read_CSV and the random order.
#include "tovi.h"

void ListenUi::readcsv() {}
void ListenUi::Randomseq() {}
