/*
 * Keeps the per-thread pointer to the request being served and the context's cleanup. A scope
 * guard installs a context on its thread and puts the previous one back on exit, so scopes can
 * nest. reset() and the body file's destructor release what one request left behind.
 */
#include "http/request_context.h"

#include <filesystem>
#include <system_error>

#include "process/error.h"

namespace http {

namespace {
thread_local RequestContext* t_current = nullptr;
}

RequestContext::BodyFile::~BodyFile() {
  if (remove_path.empty()) return;
  // The stream is closed before the name is removed, because some platforms refuse to remove a
  // file that is still open; a removal error is ignored.
  in.close();
  std::error_code ec;
  std::filesystem::remove(std::u8string(remove_path.begin(), remove_path.end()), ec);
}

void RequestContext::reset() {
  SERVER = process::Value::map();
  GET = process::Value::map();
  POST = process::Value::map();
  COOKIE = process::Value::map();
  SESSION = process::Value();
  UPLOAD_FILE.clear();
  status = 200;
  headers.clear();
  body.clear();
  body_file.reset();
  // Only drops the pointer and does not unlock the session, which is why USESSIONSTOP must run
  // first.
  held_session.reset();
}

std::string_view RequestContext::serverText(std::string_view key) const {
  const process::Map* map = SERVER.tryMap();
  if (!map) return {};
  const process::Value* v = map->find(key);
  if (!v) return {};
  const std::string* text = v->tryText();
  return text ? std::string_view(*text) : std::string_view();
}

RequestContext* currentRequest() { return t_current; }

CurrentRequestScope::CurrentRequestScope(RequestContext& context) : previous_(t_current) {
  t_current = &context;
}

CurrentRequestScope::~CurrentRequestScope() { t_current = previous_; }

RequestContext& requireCurrentRequest() {
  if (!t_current) {
    throw process::Error(process::kSubsystemHttp, 1, "No request is being served on this thread");
  }
  return *t_current;
}

}  // namespace http
