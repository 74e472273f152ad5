#include "client_leaving.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

namespace quorvel::backend {

Leaving clientLeaving(int socket)
{
    char byte = 0;
    const ssize_t peeked = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
        return Leaving::Stays;
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Leaving::NotYet;
    return Leaving::Gone;
}

} // namespace quorvel::backend
