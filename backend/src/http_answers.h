#pragma once

// What the event loop writes of an answer besides its body, and how long a client has to take an
// answer or send a body: plain arithmetic on the limits, apart from any connection.

#include "http_server.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace quorvel::backend {

// The status line and fields of an answer whose body is `length` bytes. The framing is the
// server's own: a handler's Content-Length, Connection and Transfer-Encoding are dropped.
std::string serializeHead(int status, const httplib::Headers &headers, std::size_t length, bool keepAlive);

// How long an answer of `bytes` may take to be written: one wait, and the time its size takes at
// minBodyBytesPerSecond, within bodyWhole.
std::chrono::steady_clock::duration writeAllowance(const ConnectionLimits &limits, std::size_t bytes);

// When a body whose head was done at `start`, and of which `received` bytes are in, must be whole:
// within one wait of `now`, within bodyWhole of `start`, and within its grace and the time its bytes
// take at minBodyBytesPerSecond.
std::chrono::steady_clock::time_point bodyDeadline(const ConnectionLimits &limits,
    std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point start, std::size_t received);

} // namespace quorvel::backend
