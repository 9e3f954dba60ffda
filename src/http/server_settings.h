#pragma once
// The effective configuration of a running server in the form the request
// path reads it.
#include <cstddef>
#include <string>
#include <vector>

#include "http/config.h"
#include "http/mount_table.h"
#include "http/request_parser.h"

namespace http {

struct ServerSettings {
  bool ssl = false;
  MountTable mounts;
  std::vector<std::string> supported_methods;
  RequestLimits limits;
  // Directory of the temporary files of upload bodies.
  std::string temp_path;
  // Open connections at most, in all and from one client address; a
  // connection beyond either is answered 503 and closed.
  size_t max_connections = 10000;
  size_t max_connections_per_address = 4000;
  LogCallback log_access;
  LogCallback log_error;
  TraceCallback trace;
  IdleCallback idle;
  PostProcessCallback post_process;
  ErrorHandlerCallback error_handler;
  RequestFilterCallback request_filter;
};

}  // namespace http
