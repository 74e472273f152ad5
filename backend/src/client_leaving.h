#pragma once

namespace quorvel::backend {

enum class Leaving { Stays, NotYet, Gone };

// Whether the client at the other end of the connected socket `socket` has closed its side (or
// reset the connection): bytes of a next request sent early say it stays. Looks without taking
// a byte and without waiting.
Leaving clientLeaving(int socket);

} // namespace quorvel::backend
