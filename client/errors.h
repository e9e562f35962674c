// Errors made by the client library itself (source Client).
#ifndef CLIENT_ERRORS_H
#define CLIENT_ERRORS_H

#include <string>

#include "client/zoq_client.h"

namespace zoq {

inline Error client_error(ErrorKind kind, std::string sqlstate, std::string text) {
    return Error{kind, 0, Source::Client, std::move(sqlstate), std::move(text)};
}

// Read or write failure, or the peer gone: the link is lost.
inline Error io_error(std::string text) {
    return client_error(ErrorKind::Io, "08S01", std::move(text));
}

// Bytes from the server that do not follow the protocol.
inline Error protocol_error(std::string text) {
    return client_error(ErrorKind::Protocol, "08S01", "protocol error: " + std::move(text));
}

}  // namespace zoq

#endif  // CLIENT_ERRORS_H
