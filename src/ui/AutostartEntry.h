#pragma once

#include <QString>

namespace quillora {

// Launching at login through the XDG autostart folder: the app starts at
// login while $XDG_CONFIG_HOME/autostart/quillora.desktop exists.
class AutostartEntry
{
public:
    // The command the entry runs; by default this executable.
    explicit AutostartEntry(QString executable = {});

    QString path() const;
    bool isEnabled() const;
    // Each returns false when the file could not be written or removed.
    bool enable() const;
    bool disable() const;

    // The Exec= value for a program path, quoted as desktop entries need it.
    static QString execValue(const QString &executable);

private:
    QString m_executable;
};

} // namespace quillora
