// kelvarind: the desktop program.
#include "shell/restart.hpp"
#include "shell/startup.hpp"

int main(int argc, char** argv) {
  kv::shell::remember_start(argc, argv);
  kv::shell::run();
}
