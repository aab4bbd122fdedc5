#pragma once

#include <QObject>

#include <functional>

namespace kw::ui {

/// Runs \a command and turns any exception into the application's error box (through the prompts in
/// use), so that no exception crosses Qt's event loop and every failure reaches the user with its text.
/// Returns true when the command finished without an exception.
bool runGuarded(const std::function<void()> &command);

/// Connects \a signal of \a sender to \a command run through runGuarded().
template <typename Sender, typename Signal>
QMetaObject::Connection connectGuarded(Sender *sender, Signal signal, std::function<void()> command)
{
    return QObject::connect(sender, signal, sender, [command = std::move(command)] { runGuarded(command); });
}

} // namespace kw::ui
