// A TCP listener on 127.0.0.1, for the test servers that stand in for a
// peer. Not thread-safe state: a plain function over a new descriptor.
#ifndef TESTSUPPORT_LOOPBACK_LISTENER_H_
#define TESTSUPPORT_LOOPBACK_LISTENER_H_

namespace testsupport {

// Binds a new close-on-exec socket to 127.0.0.1:`port` (0: a free port the
// system picks) and listens with `backlog`. Returns the descriptor, which
// the caller owns, and sets `*bound_port` to the port it holds; -1 (nothing
// left open) when any step fails.
int ListenOnLoopback(int port, int backlog, int* bound_port);

// A socket bound to a free port of 127.0.0.1 that never listens: a
// connection to it is refused, and no other test can take the port while
// the descriptor (owned by the caller) stays open. -1 when any step fails.
int BindWithoutListening(int* bound_port);

}  // namespace testsupport

#endif  // TESTSUPPORT_LOOPBACK_LISTENER_H_
