import QtQuick

// The tinted rounded background of offers and received texts.
Rectangle {
    radius: 8
    color: Theme.cardBackground
}
