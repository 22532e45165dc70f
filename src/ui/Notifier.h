#pragma once

#include "ui/NotificationDiffs.h"

namespace quillora {

// Where desktop notifications go.
class Notifier
{
public:
    virtual ~Notifier() = default;
    virtual void post(const DesktopNotification &notification) = 0;
};

} // namespace quillora
