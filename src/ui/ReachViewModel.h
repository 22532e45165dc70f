#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

namespace quillora {

class EngineFacade;

// Reaching devices that discovery does not find: the "Add device by
// address" dialog, the remembered devices in the settings, the hint shown
// when devices are seen but never answer, and how others reach this device
// (its name, addresses and port).
class ReachViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isolationSuspected READ isolationSuspected NOTIFY isolationSuspectedChanged)
    Q_PROPERTY(bool adding READ adding NOTIFY addStateChanged)
    Q_PROPERTY(QString addError READ addError NOTIFY addStateChanged)
    Q_PROPERTY(QString addedName READ addedName NOTIFY addStateChanged)
    // Each: {id, name, where, lastSeen} (texts ready to show), newest first.
    Q_PROPERTY(QVariantList knownDevices READ knownDevices NOTIFY knownDevicesChanged)
    // "This device: Desk · 192.168.1.20:47800", and the address alone.
    Q_PROPERTY(QString ownDeviceLine READ ownDeviceLine NOTIFY localReachChanged)
    Q_PROPERTY(QString ownAddress READ ownAddress NOTIFY localReachChanged)
    // One line for the address dialog: what to type on the other device.
    Q_PROPERTY(QString howOthersReachMe READ howOthersReachMe NOTIFY localReachChanged)

public:
    explicit ReachViewModel(EngineFacade &engine, QObject *parent = nullptr);

    bool isolationSuspected() const;
    bool adding() const { return !m_attempt.isEmpty(); }
    const QString &addError() const { return m_addError; }
    const QString &addedName() const { return m_addedName; }
    QVariantList knownDevices() const;
    QString ownDeviceLine() const;
    QString ownAddress() const;
    QString howOthersReachMe() const;
    // "192.168.1.20:47800", "[fe80::1%eth0]:47800"; no port when it is 0.
    static QString addressWithPort(const QString &address, quint16 port);

    // Dials "HOST[:PORT]"; adding, then addError or addedName tell how it went.
    Q_INVOKABLE void addDevice(const QString &address);
    // Clears the dialog's outcome, as when it opens again.
    Q_INVOKABLE void resetAddDevice();
    Q_INVOKABLE void forgetDevice(const QString &id);

Q_SIGNALS:
    void isolationSuspectedChanged();
    void addStateChanged();
    void knownDevicesChanged();
    void localReachChanged();

private:
    void handleDialFinished(const QString &attemptId, const QString &peerId, const QString &error);

    EngineFacade &m_engine;
    QString m_attempt;
    QString m_addError;
    QString m_addedName;
};

} // namespace quillora
