#pragma once
#include <memory>

#include "testing/tcp/scripted_server.hpp"
#include "testing/tls/test_ca.hpp"

namespace korvale::testkit {

// Makes a ScriptedServer speak TLS with the given certificate: each accepted connection first
// completes a server handshake (recording the ALPN list the client offered and its SNI), then
// plays its script over TLS. A failed handshake closes the connection.
Wrap tls_wrap(const TestCa::Issued& identity);

// A scripted TLS server on loopback presenting `identity`.
std::unique_ptr<ScriptedServer> tls_server(const TestCa::Issued& identity,
                                           std::vector<Script> scripts,
                                           const std::string& bind = "127.0.0.1");

}  // namespace korvale::testkit
