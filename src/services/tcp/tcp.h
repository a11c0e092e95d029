#pragma once
// The tunnel listener: agents open a TLS connection to TCPPort and send the
// one-time token of a remote session as their first line; the connection is
// filed under that token until the VNC proxy claims it.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "common/time.h"
#include "services/tcp/tunnel.h"

namespace talvex::tcp {

// The listener task: opens the listener and accepts until it is closed.
boost::asio::awaitable<void> Thread();

// Closes the current listener (when there is one) and starts Thread again
// with the current options. Filed tunnels stay open and filed.
void Restart();

// The tunnel filed under exactly this token, claimed; nullptr when none is
// filed or it is already claimed by a running session.
TunnelPtr GetConnection(std::string_view token);

// Removes the entry for the token without closing its connection. Given a
// tunnel, removes the entry only while it still holds that tunnel, so the end
// of a session never drops a newer tunnel filed under the same token.
void DelConnection(const std::string& token, const TunnelPtr& expected = nullptr);

// Number of filed tunnels (diagnostics and tests).
std::size_t ConnectionCount();

// The first 8 characters of a token: the form tokens take in log lines.
std::string ShortToken(std::string_view token);

// The token of a token line (the text up to its line feed): white space
// trimmed at both ends; "empty token" or "malfunctioned token" otherwise.
common::Result<std::string> ParseTokenLine(std::string_view line);

// Files a tunnel under a token, closing a tunnel it displaces.
void FileConnection(const std::string& token, TunnelPtr conn, common::Time created);

// One pass of the sweeper: closes and removes unclaimed tunnels filed more
// than ten minutes before `now`.
void Sweep(common::Time now);

}  // namespace talvex::tcp
