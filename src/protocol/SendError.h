#pragma once

#include <QString>

#include <optional>

namespace quillora {

// Why a frame was not sent. Sends report it as a value: the caller decides
// what a failed send means for its transfer.
struct SendError
{
    enum class Kind {
        Network,  // the connection failed, closed, or refused the frame
        Released, // the connection was cancelled or destroyed first
    };

    Kind kind = Kind::Network;
    QString message; // for the user
};

// Empty once the frame's bytes were handed to the kernel.
using SendResult = std::optional<SendError>;

} // namespace quillora
