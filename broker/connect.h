// The one message the broker sends a client: the error reply to a refused
// connection.
#ifndef BROKER_CONNECT_H
#define BROKER_CONNECT_H

// Sends 'E', msg cut to 4095 characters and a 0 byte as one packet of the
// broker stream and flushes it. Failures only set the stream's error.
void CC_send_error(const char *msg);

#endif  // BROKER_CONNECT_H
