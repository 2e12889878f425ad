#pragma once

// The main window's form: drawn in Qt Designer (tovi.ui), compiled by uic
// into Ui_MainWindow. Fixed geometry, no layout manager, every text through
// translate() with the context "MainWindow".
#include "ui_tovi.h"
