#pragma once

#include <QObject>

namespace quillora {

class EngineFacade;

// Test mode: accepts every offer as soon as it is listed, including the
// ones present when it starts.
class AutoAccept : public QObject
{
    Q_OBJECT

public:
    explicit AutoAccept(EngineFacade &engine, QObject *parent = nullptr);

private:
    void acceptAll();

    EngineFacade &m_engine;
};

// Whether an environment switch is on: set to exactly "1".
bool environmentSwitchOn(const char *name);

} // namespace quillora
