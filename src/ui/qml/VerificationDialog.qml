import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Checking a device's key with a code, on either device. Where Verify was
// pressed: a field for the code the other device shows (Return submits, Esc
// cancels). On the other device: the code, large, then the question whether
// to mark the device verified. Both follow each step of the check.
Popup {
    id: dialog
    required property var verification

    modal: true
    focus: true
    padding: 16
    closePolicy: Popup.CloseOnEscape
    visible: verification.open
    // Esc, or the panel closing the popup: a running check ends, a finished one goes.
    onClosed: if (verification.open) verification.cancel()
    onOpened: focusStep()

    function focusStep() {
        if (!opened)
            return
        if (verification.step === "typeCode")
            codeField.forceActiveFocus(Qt.TabFocusReason)
        else if (verification.step === "confirm")
            markButton.forceActiveFocus(Qt.TabFocusReason)
        else
            closeButton.forceActiveFocus(Qt.TabFocusReason)
    }

    Connections {
        target: dialog.verification
        function onChanged() {
            if (dialog.verification.step !== "typeCode")
                codeField.text = ""
            else
                codeField.selectAll()
            dialog.focusStep()
        }
    }

    // The panel behind is dimmed: this is the one thing to answer now.
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }

    background: Rectangle {
        color: Theme.background
        radius: 10
        border.color: Theme.separator
    }

    contentItem: ColumnLayout {
        // A popup's content is not a child of the view: it mirrors itself.
        LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
        LayoutMirroring.childrenInherit: true
        spacing: 12
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.verification.title

        PlainLabel {
            objectName: "verificationTitle"
            Layout.fillWidth: true
            text: dialog.verification.title
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        PlainLabel {
            objectName: "verificationMessage"
            Layout.fillWidth: true
            text: dialog.verification.message
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        // The code the other device's user types: large, in two groups.
        PlainLabel {
            objectName: "verificationCode"
            Layout.alignment: Qt.AlignHCenter
            visible: dialog.verification.code !== ""
            text: dialog.verification.code
            font.pixelSize: 40
            font.weight: Font.DemiBold
            font.family: "monospace"
            font.letterSpacing: 2
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            // Digit by digit, as it is read out.
            Accessible.name: strings.format("verify_code_format", dialog.verification.code.replace(/ /g, "").split("").join(" "))
        }
        TextField {
            id: codeField
            objectName: "verificationCodeField"
            Layout.fillWidth: true
            visible: dialog.verification.step === "typeCode"
            placeholderText: "123 456"
            placeholderTextColor: Theme.secondary
            inputMethodHints: Qt.ImhDigitsOnly
            maximumLength: 7
            validator: RegularExpressionValidator { regularExpression: /[0-9 ]{0,7}/ }
            font.pixelSize: 22
            font.family: "monospace"
            horizontalAlignment: Text.AlignHCenter
            palette.base: Theme.palette.base
            palette.text: Theme.text
            Accessible.name: strings.verify_code_field
            Accessible.description: dialog.verification.message
            onAccepted: dialog.verification.submitCode(text)
        }
        PlainLabel {
            objectName: "verificationProblem"
            Layout.fillWidth: true
            visible: text !== ""
            text: dialog.verification.problem
            wrapMode: Text.Wrap
            color: Theme.red
            font.pixelSize: Theme.calloutSize
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8
            SmallButton {
                id: closeButton
                objectName: "verificationClose"
                text: dialog.verification.running ? strings.verify_cancel : strings.verify_close
                prominent: !dialog.verification.running
                visible: dialog.verification.step !== "confirm"
                onClicked: dialog.verification.cancel()
            }
            SmallButton {
                objectName: "verificationDecline"
                visible: dialog.verification.step === "confirm"
                text: strings.verify_decline
                onClicked: dialog.verification.decline()
            }
            SmallButton {
                id: markButton
                objectName: "verificationConfirm"
                visible: dialog.verification.step === "confirm"
                prominent: true
                text: strings.verify_confirm
                onClicked: dialog.verification.confirm()
            }
            SmallButton {
                objectName: "verificationSubmit"
                visible: dialog.verification.step === "typeCode"
                prominent: true
                enabled: codeField.text.replace(/ /g, "").length === 6
                text: strings.verify_submit
                onClicked: dialog.verification.submitCode(codeField.text)
            }
        }
    }
}
