/*
 * Turns a command's failure into an error box: a kw::Error shows its message and detail, another
 * std::exception its what() read as local 8-bit text, anything else a fixed message.
 */
#include "CommandGuard.h"

#include "Error.h"
#include "Prompts.h"

#include <exception>

namespace kw::ui {

bool runGuarded(const std::function<void()> &command)
{
    try {
        command();
        return true;
    } catch (const kw::Error &e) {
        kw::sys::Prompts::current().error(e.message(), e.detail());
    } catch (const std::exception &e) {
        kw::sys::Prompts::current().error(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        kw::sys::Prompts::current().error(QObject::tr("The command failed for an unknown reason."));
    }
    return false;
}

} // namespace kw::ui
