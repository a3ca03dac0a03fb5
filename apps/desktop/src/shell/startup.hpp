// The program's start-up order: the token secret, the client configuration, the API server
// unless this PC is a client, then the window.
#pragma once

namespace kv::shell {

// Never returns. Start-up failures write their message to standard error and exit with 101
// before any window exists.
[[noreturn]] void run();

}  // namespace kv::shell
