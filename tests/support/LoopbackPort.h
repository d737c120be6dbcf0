// Listening ports for tests that start servers, safe while many test programs run at once, and
// connections to them from other loopback addresses.
#pragma once

#include <string>

// A TCP port nobody listens on, taken below the system's range of ephemeral ports, so the outgoing
// connections of other tests never land on it. Each port is handed out once per machine while
// this process lives: a lock on its byte of a shared file keeps other test programs off it.
int FreeLoopbackPort();

// A TCP connection to port on 127.0.0.1 from the loopback address source (127.0.0.2 and up work
// as other hosts); -1 when it cannot be made. nonBlocking: the socket does not block, and the
// connect may still be under way.
int ConnectFromLoopback(const std::string& source, int port, bool nonBlocking);

// As ConnectFromLoopback (blocking), for a peer that takes answers slowly: the connection has a
// LAN's segment size and a small receive window, so that what the server sends backs up in the
// server's own buffers within some tens of kilobytes, as it would over a LAN.
int ConnectSlowReader(const std::string& source, int port);
