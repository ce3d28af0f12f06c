// Serves the commands of one connection with a command service: each command
// line is read into a message, handed to the service, and its reply written
// back as one transmission, until the connection ends.
#pragma once

#include "transfer/service/server_work.h"

#include <cstdint>
#include <memory>
#include <string>

// Returns when the client closes the connection, when its read time-out
// passes between commands, or when the connection breaks (a line longer than
// the limit, a payload that does not arrive). A command whose handling fails
// for any other reason is answered with a failure code and logged, and the
// connection goes on: -36 for a block or range the file refuses, -1 for
// anything else (a file that cannot be created, read or written).
// Runs on the connection's thread.
void ServeConnection(TTcpConnection& connection, IServerWork& service, const std::string& clientText,
                     const std::shared_ptr<IFileTransNotify>& notify);
