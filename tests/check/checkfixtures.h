#pragma once

// Test sets for tovi-check written into a folder: a table and its sounds.
// Each writer returns what went wrong, empty when the set was written.

#include <QString>

// The clean set: "toviq.csv" and "stiw/" with three items, 22050 Hz mono
// sounds at one level; item 3 plays item 1's question again.
[[nodiscard]] QString writeCleanSet(const QString &dir);

// The set with each fault once, in "faults.csv" and "stiw/":
// item 1 clean, item 2 its left sound missing, item 3 its right sound a text
// file named .wav, item 4 its right sound at 44100 Hz, item 5 its left sound
// 6 dB louder than its right one. Items 6 to 15 have the hostile sounds of
// writeHostileSounds at 44100 Hz as their left sounds, in the order of its
// fields, between a question and a right sound that they share.
[[nodiscard]] QString writeFaultSet(const QString &dir);

// A table with broken quoting, "broken.csv".
[[nodiscard]] QString writeBrokenTable(const QString &dir);
