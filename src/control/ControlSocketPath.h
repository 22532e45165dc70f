#pragma once

#include <QString>

namespace quillora {

// Where the control socket lives: the user's runtime directory (private to
// the user), or an empty text when there is none.
QString defaultControlSocketPath();

// Whether the file at path is a socket owned by this user; a socket someone
// else planted must neither be talked to nor removed.
bool isOwnSocketFile(const QString &path);

// Whether the process at the other end of a connected local socket runs as
// this user.
bool peerIsSameUser(qintptr socketDescriptor);

} // namespace quillora
