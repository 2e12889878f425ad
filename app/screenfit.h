#pragma once

// A window whose form has a fixed size, on a screen too small for it: the
// window is fitted into the screen's free area and its central widget
// scrolls, so that every control can still be reached. Where the form fits,
// the window stays exactly as the form makes it.

#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QMainWindow;
class QScrollArea;
class QWidget;

namespace screenfit {

// How a window of `formSize` (its size without frame) sits in `available`
// (a screen's free area, which must also hold the frame).
struct Fit
{
    bool scroll = false; // the form does not fit: its central widget scrolls
    QSize size;          // window size without frame; formSize when it fits
    QPoint framePos;     // top-left of the frame, centred in `available`; only with scroll
};

// `frame`: the margins of the window's frame; `scrollBarExtent`: the width
// of a vertical scroll bar (height of a horizontal one), which takes room
// from the other direction.
Fit fitWindow(const QRect &available, const QMargins &frame, const QSize &formSize, int scrollBarExtent);

} // namespace screenfit

// Applies fitWindow to a main window: the central widget goes into a scroll
// area, at the size it has in the form, while the form does not fit, and
// comes back, with the window at the form's size, when it fits again. A child
// of the window.
class ScreenFitter : public QObject
{
    Q_OBJECT

public:
    // Takes the window's present size and central widget as the form's.
    explicit ScreenFitter(QMainWindow *window);

    // Fits the window to `available` with a frame of `frame` around it.
    void apply(const QRect &available, const QMargins &frame);
    // apply() for the window's screen and frame, when either changed since the last fit.
    void check();
    // check() from now on whenever the window is shown, moves (its frame may
    // have become known) or goes to another screen.
    void follow();
    // The scroll area that holds the central widget; null while the form fits.
    QScrollArea *scrollArea() const { return scroll_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void wrap();
    void unwrap();
    int scrollBarExtent() const;

    QMainWindow *window_;
    QWidget *form_;  // the form's central widget
    QSize formSize_; // the window's size as the form gives it
    QScrollArea *scroll_ = nullptr;
    bool formFilledBackground_ = false; // the scroll area sets it; given back on unwrap
    QWidget *formSuccessor_ = nullptr;  // the window's child after the form, for its place on unwrap
    bool fitted_ = false;
    QRect available_;
    QMargins frame_;
    QMetaObject::Connection screenChanged_;
};

// Fits `window` to its screen now, before it is shown, and follows it.
ScreenFitter *keepOnScreen(QMainWindow &window);
