#include "screenfit.h"

#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWindow>
#include <algorithm>

namespace screenfit {

Fit fitWindow(const QRect &available, const QMargins &frame, const QSize &formSize, int scrollBarExtent)
{
    const int maxWidth = available.width() - frame.left() - frame.right();
    const int maxHeight = available.height() - frame.top() - frame.bottom();
    if (formSize.width() <= maxWidth && formSize.height() <= maxHeight)
        return {false, formSize, QPoint()};

    // A scroll bar takes room from the other direction, which may then have
    // to scroll too; two rounds settle it.
    bool scrollX = formSize.width() > maxWidth;
    bool scrollY = formSize.height() > maxHeight;
    scrollX = scrollX || (scrollY && formSize.width() + scrollBarExtent > maxWidth);
    scrollY = scrollY || (scrollX && formSize.height() + scrollBarExtent > maxHeight);

    const QSize size(std::min(formSize.width() + (scrollY ? scrollBarExtent : 0), maxWidth),
                     std::min(formSize.height() + (scrollX ? scrollBarExtent : 0), maxHeight));
    const int frameWidth = size.width() + frame.left() + frame.right();
    const int frameHeight = size.height() + frame.top() + frame.bottom();
    const QPoint framePos(available.x() + (available.width() - frameWidth) / 2,
                          available.y() + (available.height() - frameHeight) / 2);
    return {true, size, framePos};
}

} // namespace screenfit

namespace {

// The window's style sheet gives every widget its background, scroll bars
// too, which then draw as flat lines in that colour. The scroll area's own
// bars get a look of their own, plainly visible on it.
const char *const kScrollBarStyle =
    "QScrollBar { background: rgb(236, 222, 212); border: none; }"
    "QScrollBar:vertical { width: 16px; }"
    "QScrollBar:horizontal { height: 16px; }"
    "QScrollBar::handle { background: rgb(158, 140, 130); border-radius: 5px; }"
    "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: rgb(118, 100, 90); }"
    "QScrollBar::handle:vertical { min-height: 48px; margin: 2px 3px; }"
    "QScrollBar::handle:horizontal { min-width: 48px; margin: 3px 2px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
    "QScrollBar::add-page, QScrollBar::sub-page { background: none; }";

QMargins frameMargins(const QWidget &window)
{
    const QRect inner = window.geometry();
    const QRect outer = window.frameGeometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

} // namespace

ScreenFitter::ScreenFitter(QMainWindow *window)
    : QObject(window)
    , window_(window)
    , form_(window->centralWidget())
    , formSize_(window->size())
{
}

void ScreenFitter::apply(const QRect &available, const QMargins &frame)
{
    fitted_ = true;
    available_ = available;
    frame_ = frame;
    screenfit::Fit fit = screenfit::fitWindow(available, frame, formSize_, scrollBarExtent());
    if (!fit.scroll) {
        if (scroll_) {
            unwrap();
            window_->resize(formSize_);
        }
        return;
    }
    if (!scroll_) {
        wrap();
        fit = screenfit::fitWindow(available, frame, formSize_, scrollBarExtent()); // the real bar's extent
    }
    window_->resize(fit.size);
    window_->move(fit.framePos);
}

void ScreenFitter::check()
{
    const QScreen *screen = window_->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QMargins frame = frameMargins(*window_);
    if (fitted_ && available == available_ && frame == frame_)
        return; // unchanged: a size the user gave the window stays
    apply(available, frame);
}

void ScreenFitter::follow()
{
    window_->installEventFilter(this);
}

bool ScreenFitter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window_) {
        if (event->type() == QEvent::Show && !screenChanged_ && window_->windowHandle())
            screenChanged_ = connect(window_->windowHandle(), &QWindow::screenChanged, this, &ScreenFitter::check);
        if (event->type() == QEvent::Show || event->type() == QEvent::Move)
            check();
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// Moving the form to another parent takes the keyboard focus from it (the
// examiner may be typing the listener's ID): given back when it is done.
class KeepFocus
{
public:
    KeepFocus(QWidget *window, QWidget *form) : focused_(window->focusWidget())
    {
        if (focused_ && focused_ != form && !form->isAncestorOf(focused_))
            focused_ = nullptr;
    }
    ~KeepFocus()
    {
        if (focused_)
            focused_->setFocus();
    }

private:
    QPointer<QWidget> focused_;
};

} // namespace

void ScreenFitter::wrap()
{
    // The central widget's size in the form: the window's size less what
    // the menu bar and status bar take, laid out afresh.
    window_->layout()->invalidate();
    window_->layout()->activate();
    const KeepFocus focus(window_, form_);
    const QSize content(formSize_.width(), formSize_.height() - (window_->height() - form_->height()));

    const QObjectList siblings = window_->children();
    formSuccessor_ = nullptr;
    for (int i = siblings.indexOf(form_) + 1; i < siblings.size() && !formSuccessor_; ++i)
        formSuccessor_ = qobject_cast<QWidget *>(siblings[i]);

    window_->takeCentralWidget();
    scroll_ = new QScrollArea;
    scroll_->setObjectName(QStringLiteral("centralScrollArea"));
    scroll_->setFrameShape(QFrame::NoFrame); // the form starts where it did
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(false);
    scroll_->horizontalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollBarStyle));
    scroll_->verticalScrollBar()->setStyleSheet(QString::fromLatin1(kScrollBarStyle));
    formFilledBackground_ = form_->autoFillBackground();
    form_->resize(content);
    scroll_->setWidget(form_);
    window_->setCentralWidget(scroll_);
    scroll_->show(); // at once, in a window already shown too
}

void ScreenFitter::unwrap()
{
    const KeepFocus focus(window_, form_);
    window_->takeCentralWidget();
    scroll_->takeWidget();
    delete scroll_;
    scroll_ = nullptr;
    form_->setAutoFillBackground(formFilledBackground_);
    window_->setCentralWidget(form_);
    // Back at its place among the window's children, as the form made them.
    if (formSuccessor_ && formSuccessor_->parentWidget() == window_)
        form_->stackUnder(formSuccessor_);
    form_->show();
}

int ScreenFitter::scrollBarExtent() const
{
    if (scroll_)
        return scroll_->verticalScrollBar()->sizeHint().width(); // what the scroll area lays out
    return window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window_);
}

ScreenFitter *keepOnScreen(QMainWindow &window)
{
    auto *fitter = new ScreenFitter(&window);
    fitter->check();
    fitter->follow();
    return fitter;
}
