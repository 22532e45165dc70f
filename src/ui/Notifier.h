#pragma once

#include "ui/DesktopNotification.h"

#include <functional>

namespace quillora {

// Where desktop notifications go.
class Notifier
{
public:
    // Told the identifier and the action key when the user picks an action.
    using ActionHandler = std::function<void(const QString &identifier, const QString &action)>;

    virtual ~Notifier() = default;
    virtual void post(const DesktopNotification &notification) = 0;
    // Takes the notification of this identifier away, if it is still shown.
    virtual void close(const QString &identifier) = 0;
    virtual void setActionHandler(ActionHandler handler) = 0;
};

} // namespace quillora
