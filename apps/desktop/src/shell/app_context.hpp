// The fixed description the desktop window is built from: the program's identity, its one
// window and the embedded page it shows.
#pragma once

#include "core/util/result.hpp"

namespace kv::shell {

struct WindowConfig {
  const char* label = "main";
  const char* title = "Kelvarind";
  const char* page = "/index.html";
  int width = 1280;
  int height = 800;
  int min_width = 1024;
  int min_height = 700;
  bool maximized = true;
};

struct AppContext {
  const char* product_name = "Kelvarind";
  const char* version = "0.1.0";
  const char* identifier = "com.kelvarind.app";
  const char* description = "Kelvarind Desktop POS";
  WindowConfig window;
};

// Fails when the embedded asset set lacks the window's page.
Result<AppContext> build_app_context();

// Builds the context on a thread of its own with an 8 MiB stack, as start-up does.
Result<AppContext> build_app_context_on_large_stack();

}  // namespace kv::shell
