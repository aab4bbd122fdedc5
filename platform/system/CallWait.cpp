#include "CallWait.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QList>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace kw::sys {

namespace {

QList<CallWait *> gWaits;              // the waits on the stack, outermost first
QList<QPointer<QWindow>> gCloses;      // close requests held back, in the order they came
bool gTerminating = false;             // one of them ends the program
bool gCarrierPosted = false;

// Input that can start a command. Moves, hovering and tool tips start nothing and keep the window
// looking alive, so they pass.
bool startsCommands(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Gesture:
    case QEvent::NativeGesture:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

// A main window of the program: one whose close can end it. Dialogs, previews and boxes have a
// parent window and never do.
bool isMainWindow(const QWindow *w)
{
    return w->isTopLevel() && !w->transientParent() && (w->type() == Qt::Window || w->type() == Qt::Dialog);
}

// Whether closing \a closing ends the program: the application quits with its last main window and
// no other one is shown. (A window being shown for the first time is not shown yet while its show
// handler loads: the login window is then the only one on screen, and closing it must end the run.)
bool endsProgram(const QWindow *closing)
{
    if (!QGuiApplication::quitOnLastWindowClosed() || !isMainWindow(closing))
        return false;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::none_of(windows.begin(), windows.end(),
                        [closing](const QWindow *w) { return w != closing && w->isVisible() && isMainWindow(w); });
}

void carryOutCloses()
{
    const bool terminating = std::exchange(gTerminating, false);
    gCarrierPosted = false;
    const QList<QPointer<QWindow>> closes = std::exchange(gCloses, {});
    for (const QPointer<QWindow> &w : closes)
        if (w)
            w->close();
    // The user asked to end the program; a window the interrupted command opened since (the main
    // window after a login) must not keep it running.
    if (terminating)
        QCoreApplication::quit();
}

// The held-back closes run when the command that waited has returned to its event loop. A deferred
// delete is what Qt runs exactly then: it is never delivered inside a loop nested below the point
// where it was posted, so a window is never closed (and freed) under a frame of its own.
void postCarrier()
{
    if (gCloses.isEmpty() || gCarrierPosted)
        return;
    gCarrierPosted = true;
    auto *carrier = new QObject;
    QObject::connect(carrier, &QObject::destroyed, [] { carryOutCloses(); });
    carrier->deleteLater();
}

} // namespace

CallWait::CallWait() = default;

CallWait::~CallWait() = default;

bool CallWait::programEnding()
{
    return gTerminating;
}

void CallWait::finish()
{
    m_finished = true;
    m_loop.quit();
}

CallWait::Outcome CallWait::exec()
{
    if (m_finished)
        return Outcome::Finished;
    if (gTerminating)
        return Outcome::Terminating;
    // Without a GUI application (the service's tools, tests of the protocol) there are no windows,
    // and the window list must not be asked for.
    m_gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
    m_modalAtStart = m_gui ? QGuiApplication::modalWindow() : nullptr;
    gWaits.append(this);
    QCoreApplication::instance()->installEventFilter(this);
    m_loop.exec();
    QCoreApplication::instance()->removeEventFilter(this);
    gWaits.removeOne(this);
    if (gWaits.isEmpty())
        postCarrier();
    return m_finished ? Outcome::Finished : Outcome::Terminating;
}

bool CallWait::eventFilter(QObject *watched, QEvent *event)
{
    // A box opened inside the wait must be answerable, or the wait under it could never end.
    QWindow *modal = m_gui ? QGuiApplication::modalWindow() : nullptr;
    const bool newModal = modal && modal != m_modalAtStart;

    if (event->type() == QEvent::Close && watched->isWindowType() && m_gui) {
        auto *window = static_cast<QWindow *>(watched);
        if (newModal && window == modal)
            return false;
        event->ignore();
        if (!gCloses.contains(window))
            gCloses.append(window);
        if (!gTerminating && endsProgram(window)) {
            gTerminating = true;
            for (CallWait *w : std::as_const(gWaits))
                w->m_loop.exit();
        }
        return true;
    }
    if (startsCommands(event->type()))
        return !newModal;
    return false;
}

} // namespace kw::sys
