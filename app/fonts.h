#pragma once

// Maps the form's Windows font families to the nearest free faces, so that
// the window looks as designed where those families are not installed.
// Where a family exists it is still used unchanged. Call after the
// application object exists.
void registerFontSubstitutes();
