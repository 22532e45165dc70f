/*
 * Words some of the doctor's findings and picks the port to examine, from its arguments alone:
 * nothing is probed or remembered here, so the functions can be called in any order. Messages and
 * fixes are looked up by key in the localized strings, while the check names are fixed.
 */
#include "control/doctor/DoctorAdvice.h"

#include "strings/LocalizedStrings.h"

namespace quillora::DoctorAdvice {

quint16 portToCheck(quint16 fixedPort, quint16 defaultPort, std::optional<quint16> instancePort)
{
    // Port 0 from the instance counts like no instance: with 0 there and a fixed port of 0 as
    // well, the default is returned.
    if (instancePort && *instancePort != 0)
        return *instancePort;
    return fixedPort ? fixedPort : defaultPort;
}

DoctorFinding firewallUnreadable(quint16 listenPort)
{
    const QString port = QString::number(listenPort);
    return DoctorFinding{QStringLiteral("firewall"), DoctorFinding::Status::unknown,
                         localizedFormat(QStringLiteral("doctor_firewall_unreadable_format"), port),
                         localizedFormat(QStringLiteral("doctor_firewall_check_as_root_format"), port)};
}

DoctorFinding visibleDevice(const QString &label, const QString &where, quint16 port, PortAnswer answer)
{
    const QString check = QStringLiteral("visible_device");
    switch (answer) {
    case PortAnswer::answered:
        return DoctorFinding{check, DoctorFinding::Status::ok,
                             localizedFormat(QStringLiteral("doctor_visible_device_answers_format"), label, where), {}};
    case PortAnswer::refused:
        return DoctorFinding{check, DoctorFinding::Status::problem,
                             localizedFormat(QStringLiteral("doctor_visible_device_refuses_format"), label, where),
                             localized(QStringLiteral("doctor_visible_device_refuses_fix"))};
    // Leaves the switch for the return below, which also gives the function a result for a value
    // outside the enum.
    case PortAnswer::noAnswer:
        break;
    }
    // The fix takes the bare port, as `where` has it already joined to the host.
    return DoctorFinding{check, DoctorFinding::Status::problem,
                         localizedFormat(QStringLiteral("doctor_visible_device_silent_format"), label, where),
                         localizedFormat(QStringLiteral("doctor_visible_device_silent_fix_format"), QString::number(port))};
}

QString ownServiceFix(bool networkUsable, bool embeddedResponder)
{
    // The order matters: without a usable network, advice about either responder would not help,
    // so the network is tested first.
    if (!networkUsable)
        return localized(QStringLiteral("doctor_own_service_fix_no_network"));
    if (embeddedResponder)
        return localized(QStringLiteral("doctor_own_service_fix_embedded"));
    return localized(QStringLiteral("doctor_own_service_fix"));
}

} // namespace quillora::DoctorAdvice
