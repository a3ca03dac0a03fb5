// Restarting the program in place: the same executable, the same arguments, a fresh start.
#pragma once

namespace kv::shell {

// Remembers the arguments and the environment the process started with.
void remember_start(int argc, char** argv);

// Stops the server cleanly (http::stop_api_server: its log is copied into the database file),
// marks every inherited descriptor close-on-exec (so the new process can bind the API port and
// take the data folder's lock, which the exec lets go with its descriptor),
// puts back the start-up environment and executes the program again. Ends the process with
// status 0 if that fails.
[[noreturn]] void restart_program();

}  // namespace kv::shell
