#pragma once

#include <QString>

#include <cstdio>

namespace quillora {

// Test diagnostic: checks access to the user's pictures folder, which
// stands in for a photo library, and writes two lines on standard error.
// Statuses use the photo-library numbering: 0 not determined (no folder),
// 2 denied (not writable), 3 authorized.
class PicturesProbe
{
public:
    enum Status { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

    explicit PicturesProbe(QString folder);

    Status status() const;
    // Creates the folder when it is missing and reports the status after.
    Status requestAccess() const;
    // Saves a new asset without content: always refused, with the reason.
    bool createEmptyAsset(QString *error) const;

    // Runs the whole probe and prints its two lines to `out`.
    void run(std::FILE *out) const;

private:
    QString m_folder;
};

// Starts the probe on a worker thread for the user's pictures folder.
void startPicturesProbe();

} // namespace quillora
