// GET /health and GET /local-ips: no token, no database.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "core/app/system_routes.hpp"
#include "core/db/storage.hpp"

namespace kv::http {

namespace {

// Still 200 once the disk failed to write the database (the server answers, and reads go on),
// but not "ok": the screens show the failure instead of a healthy server.
Reply health_check(const Request&, App&) {
  if (db::Storage::any_failed()) {
    return json_response(json::Value(json::Object{
        {"status", "storage_failed"}, {"message", std::string(db::Storage::any_failed_text())}}));
  }
  return json_response(json::Value(json::Object{{"status", "ok"}}));
}

// The addresses other PCs can reach this one under: IPv4 addresses of every interface in the
// order the system lists them, the loopback block left out (another PC cannot use it). Empty
// when the list cannot be read or the PC has no network.
Reply list_local_ips(const Request&, App&) {
  json::Array ips;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* it = list; it; it = it->ifa_next) {
      if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
      const auto* addr = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      const auto* bytes = reinterpret_cast<const unsigned char*>(&addr->sin_addr);
      if (bytes[0] == 127) continue;
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text)) ips.emplace_back(text);
    }
    freeifaddrs(list);
  }
  return json_response(json::Value(json::Object{{"ips", json::Value(std::move(ips))}}));
}

}  // namespace

void register_system_routes(Router& router) {
  router.add_quick("GET", "/health", health_check);
  router.add_quick("GET", "/local-ips", list_local_ips);
}

}  // namespace kv::http
