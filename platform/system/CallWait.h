#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointer>

class QWindow;

namespace kw::sys {

/// How every service call waits for its answer: a nested event loop in which windows keep painting
/// and timers (the progress bar) keep running, under one set of rules for the rest:
///
/// - Input that could start another command (mouse buttons, keys, shortcuts, the wheel, touch, drops)
///   is not delivered while a call waits, so no second login, print or cascade starts inside it.
///   A modal window opened during the wait (a box a timer shows) takes its input as usual.
/// - A request to close a window is never carried out inside a wait: the code that waits may belong
///   to that window. When closing it would end the program (no other main window is shown), every
///   wait ends at once as Terminating, and so does any wait started before the close is carried
///   out; once carried out, it ends the program even if the command has shown another window
///   meanwhile. Otherwise the waits go on. Either way the close is carried out once the outermost
///   wait has returned and the command around it has gone back to its event loop.
/// - When the application quits, every wait ends as Terminating. A quit that is still queued when a
///   wait starts is dropped by Qt as the wait's loop starts, so a window whose tear-down may wait
///   (its tables ask whether to save and send the save) is freed once the run is over, not when it closes.
class CallWait : public QObject
{
    Q_OBJECT

public:
    /// How a wait ended.
    enum class Outcome { Finished, Terminating };

    CallWait();
    ~CallWait() override;

    /// Ends the wait as Finished (connect the answer's signal here); may come before exec().
    void finish();
    /// Waits until finish(), or until the program is ending (Terminating).
    Outcome exec();

    /// True from a close that ends the program until it is carried out: a command interrupted by it
    /// should not open another window (a preview) the user would have to close first.
    static bool programEnding();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QEventLoop m_loop;
    QPointer<QWindow> m_modalAtStart;
    bool m_finished = false;
    bool m_gui = false;
};

} // namespace kw::sys
